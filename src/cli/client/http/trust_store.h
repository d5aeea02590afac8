// The trusted certificates: found at build time with a cheap scan, parsed only when a
// verification asks for an issuer.
#pragma once

#include <sys/types.h>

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

#include "base/callback_guard.h"
#include "base/environment.h"
#include "base/expected.h"
#include "cli/client/http/client.h"

namespace tovra::http {

// The subject of a DER certificate (its whole Name element), found by a walk of the
// certificate's outer structure; nothing when that structure is not a certificate's.
std::optional<std::string_view> certificate_subject(std::string_view der);

// The certificate blocks of a PEM text: each is either a structurally sound DER certificate or
// counted as rejected (bad base64, bad structure, no end line).
struct PemScan {
  std::vector<std::string> certificates;  // DER
  size_t rejected = 0;
};
PemScan scan_pem(std::string_view text);

// Where the certificates come from.
struct TrustSources {
  std::vector<std::string> files;
  std::vector<std::string> directories;
  // SSL_CERT_FILE and SSL_CERT_DIR when either is set; otherwise the first bundle file of the
  // usual list that exists and every usual directory that exists.
  static TrustSources from_environment(const Environment& environment);
};

// The trusted set. Building it reads the files (and, only when they give nothing valid, the
// directories) and indexes every certificate by its subject; a verification then parses just
// the certificates whose subject it asks for, and reads a directory's files for that subject.
class TrustStore {
 public:
  // Fails when no certificate was added and some were rejected: the text is then
  // "zero valid certificates found in native root store", or the first loading error with the
  // others as causes.
  static Expected<std::unique_ptr<TrustStore>, Error> load(const TrustSources& sources);

  // Makes `store` consult this set (which must outlive it) whenever it looks for an issuer.
  bool install(X509_STORE* store);

  // Certificates indexed so far, and how many of them were parsed for a verification.
  size_t indexed() const { return indexed_; }
  size_t parsed() const { return parsed_; }

  // Adds the certificates that `name` may need to `store`; called during verification.
  void provide(X509_STORE* store, const X509_NAME* name);

  // Throws again what the verification callbacks of the set installed in `store` kept (memory
  // ran out while certificates were read for a verification), if anything: for the code that
  // called into OpenSSL, once it has returned.
  static void rethrow_from_verification(X509_STORE* store);
  CallbackGuard& guard() { return guard_; }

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

  // Reads one file once (by device and inode); false when it cannot be opened or read.
  void read_file(const std::string& path, Counts& counts, bool record_errors);
  void read_directory(const std::string& path, Counts& counts);
  void read_hashed(unsigned long hash);
  void add(std::string der, Counts& counts);

  std::multimap<std::string, Entry, std::less<>> by_subject_;
  std::set<std::pair<dev_t, ino_t>> files_seen_;
  std::vector<std::string> lazy_directories_;  // read by hashed name when a subject is asked
  std::set<unsigned long> hashes_read_;
  size_t indexed_ = 0;
  size_t parsed_ = 0;
  CallbackGuard guard_;
};

}  // namespace tovra::http
