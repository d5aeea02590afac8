// The trusted certificates: found at build time with a cheap scan, parsed only when a
// verification asks for an issuer.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "base/environment.h"
#include "base/expected.h"
#include "http/message.h"
#include "http/pem.h"

namespace tovra::http {

// Where the certificates come from.
struct TrustSources {
  std::vector<std::string> files;
  std::vector<std::string> directories;
  // SSL_CERT_FILE and SSL_CERT_DIR when either is set; otherwise the first bundle file of the
  // usual list that exists and every usual directory that exists.
  static TrustSources from_environment(const Environment& environment);
};

// The trusted set. Building it reads the files, then the directories, only until one sound
// certificate is found; the first verification reads the rest of the files. Every certificate
// is filed under the key of its subject (name_key); a verification parses just the
// certificates filed under the name it asks for, and reads a directory's files for that name.
class TrustStore {
 public:
  // Fails when no certificate was added and some were rejected: the text is then
  // "zero valid certificates found in native root store", or the first loading error with the
  // others as causes.
  static Expected<std::unique_ptr<TrustStore>, Error> load(const TrustSources& sources);

  // Makes `store` consult this set (which must outlive it) whenever it looks for an issuer.
  bool install(X509_STORE* store);
  // The set installed in `store`, if any.
  static TrustStore* installed_in(X509_STORE* store);

  // For a verification that failed: each source that could not be read, or that holds no sound
  // certificate, named with why ("could not load certs from file …: No such file or directory
  // (os error 2)", "could not load certs from dir …: no valid certificate found"). Reads the
  // sources again, as far as their first certificate.
  std::vector<std::string> unusable_sources() const;

  // Certificates indexed so far, and how many of them were parsed for a verification.
  size_t indexed() const { return indexed_; }
  size_t parsed() const { return parsed_; }

  // Adds the certificates that `name` may need to `store`; called during verification.
  void provide(X509_STORE* store, const X509_NAME* name);

 private:
  struct Entry {
    std::string der;
    bool offered = false;  // already handed to the X509_STORE (or found unparseable)
  };

  struct Counts {
    size_t added = 0;
    size_t rejected = 0;
    std::vector<std::string> errors;
  };

  // A file being read, closed when it goes.
  struct OpenFile {
    std::string path;
    int fd = -1;
    size_t size = 0;   // when it was opened
    std::string text;  // what has been read so far
    PemReader reader;
    bool at_end = false;
    OpenFile() = default;
    OpenFile(OpenFile&& other) noexcept
        : path(std::move(other.path)),
          fd(std::exchange(other.fd, -1)),
          size(other.size),
          text(std::move(other.text)),
          reader(other.reader),
          at_end(other.at_end) {}
    OpenFile& operator=(OpenFile&&) = delete;
    ~OpenFile() {
      if (fd >= 0) ::close(fd);
    }
  };

  // How far to read: to the end, or until one certificate has been added.
  enum class Until { End, FirstCertificate };

  // Reads one regular file once (by device and inode); anything else, a file that cannot be
  // opened or read, or one too large for a bundle is a loading error (recorded when asked). A
  // file left before its end waits in `pending_`.
  void read_file(const std::string& path, Counts& counts, bool record_errors, Until until);
  // False when it stopped at a certificate before the end.
  bool scan(OpenFile& file, Counts& counts, Until until, bool record_errors);
  Expected<Ok, int> read_more(OpenFile& file);
  // Reads hashed names until one certificate has been added.
  void read_directory(const std::string& path, Counts& counts);
  void read_hashed(unsigned long hash);
  // The files the build did not need to finish, once, for the first verification.
  void read_the_rest();
  void add(std::string der, Counts& counts);

  std::multimap<std::string, Entry, std::less<>> by_name_;  // by name_key of the subject
  std::set<std::pair<dev_t, ino_t>> files_seen_;
  std::optional<OpenFile> pending_;         // the file whose first certificate settled it
  std::vector<std::string> pending_files_;  // those after it, not opened yet
  bool rest_read_ = false;
  std::vector<std::string> lazy_directories_;  // read by hashed name when a subject is asked
  std::set<unsigned long> hashes_read_;
  size_t indexed_ = 0;
  size_t parsed_ = 0;
  TrustSources sources_;
};

}  // namespace tovra::http
