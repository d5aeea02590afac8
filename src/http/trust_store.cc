// Loading the trusted certificates without paying for what a run does not use.
//
// Parsing a certificate with OpenSSL 3 (d2i_X509) costs about 0.3 ms: the 144 certificates of a
// system bundle would cost 45 ms, several times a whole request. The bundle is therefore only
// scanned here (pem.h): PEM blocks base64-decoded and walked far enough to know their subject,
// which is enough to count a broken one as rejected. Building the store reads only as far as
// the first sound certificate, which settles whether the client can be built; a plain-http run
// needs nothing more. The first verification reads the rest, then asks for an issuer by name,
// and only the certificates filed under that name are parsed and given to OpenSSL, which
// compares the names itself.
#include "http/trust_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "http/errors.h"

namespace tovra::http {
namespace {

constexpr const char* kBundleFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/ssl/cert.pem",
    "/opt/etc/ssl/certs/ca-certificates.crt",
    "/etc/ssl/certs/cacert.pem",
};
constexpr const char* kDirectories[] = {"/etc/ssl/certs", "/etc/pki/tls/certs",
                                        "/etc/security/certificates"};

std::string read_error(const char* what, const std::string& path, int error) {
  return std::string("could not load certs from ") + what + " " + path + ": " + os_error(error);
}

std::string file_error(const std::string& path, std::string reason) {
  return "could not load certs from file " + path + ": " + reason;
}

constexpr std::string_view kNotRegular = "not a regular file";
constexpr std::string_view kNoCertificate = "no valid certificate found";

// No bundle comes near this (a system's is a few hundred kilobytes, with every certificate
// printed as text beside it a few megabytes); a larger file is refused rather than held.
constexpr off_t kMaxFileSize = off_t{32} << 20;

// The first read of a file: a bundle's first certificate is in it (a few kilobytes of text,
// with comments), and little else is touched.
constexpr size_t kFirstPiece = 8 * 1024;

// Hashed names of certificate directories: eight hex digits, ".", a sequence number.
bool is_hashed_name(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (size_t i = 0; i < 8; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  for (size_t i = 9; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

int store_index() {
  static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Makes sure the certificates of `name` are in the context's store.
void provide_for(X509_STORE_CTX* context, const X509_NAME* name) {
  X509_STORE* store = X509_STORE_CTX_get0_store(context);
  if (TrustStore* owner = TrustStore::installed_in(store)) owner->provide(store, name);
}

// OpenSSL looks up issuers (and, for partial chains, a certificate itself) through these two;
// each first makes sure the certificates of that subject are in the store, then does the usual.
int get_issuer(X509** issuer, X509_STORE_CTX* context, X509* certificate) {
  provide_for(context, X509_get_issuer_name(certificate));
  return X509_STORE_CTX_get1_issuer(issuer, context, certificate);
}

STACK_OF(X509) * lookup_certs(X509_STORE_CTX* context, const X509_NAME* name) {
  provide_for(context, name);
  return X509_STORE_CTX_get1_certs(context, name);
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

struct OpensslFree {
  void operator()(unsigned char* bytes) const { OPENSSL_free(bytes); }
};

}  // namespace

TrustSources TrustSources::from_environment(const Environment& environment) {
  TrustSources sources;
  auto file = environment.get("SSL_CERT_FILE");
  auto directories = environment.get("SSL_CERT_DIR");
  if (file || directories) {
    if (file) sources.files.emplace_back(*file);
    if (directories) {
      std::string_view list = *directories;
      while (true) {
        size_t colon = list.find(':');
        std::string_view one = list.substr(0, colon);
        if (!one.empty()) sources.directories.emplace_back(one);
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
      }
    }
    return sources;
  }
  struct stat status;
  for (const char* path : kBundleFiles) {
    if (stat(path, &status) == 0) {
      sources.files.emplace_back(path);
      break;
    }
  }
  for (const char* path : kDirectories) {
    if (stat(path, &status) == 0 && S_ISDIR(status.st_mode)) sources.directories.emplace_back(path);
  }
  return sources;
}

void TrustStore::add(std::string der, Counts& counts) {
  ++counts.added;
  std::string key = name_key(*certificate_subject(der));
  auto [begin, end] = by_name_.equal_range(key);
  for (auto it = begin; it != end; ++it) {
    if (it->second.der == der) return;  // the same certificate from another file
  }
  by_name_.emplace_hint(end, std::move(key), Entry{std::move(der)});
  ++indexed_;
}

// Reads what comes next of `file`: the first piece, then the rest of the size it had when it
// was opened, in one buffer of that size (fresh pages are dear); then, if it grew, as much again.
Expected<Ok, int> TrustStore::read_more(OpenFile& file) {
  constexpr size_t kLimit = static_cast<size_t>(kMaxFileSize);
  size_t filled = file.text.size();
  if (filled > kLimit) return unexpected(EFBIG);  // it grew since it was measured
  size_t room = filled == 0           ? std::min(kFirstPiece, file.size + 1)
                : filled <= file.size ? file.size + 1  // one byte more, to see the end
                                      : 2 * filled;
  file.text.resize(std::min(kLimit + 1, room));
  while (true) {
    ssize_t got = ::read(file.fd, file.text.data() + filled, file.text.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    int error = errno;
    file.text.resize(filled + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got < 0) return unexpected(error);
    if (got == 0) file.at_end = true;
    return Ok{};
  }
}

bool TrustStore::scan(OpenFile& file, Counts& counts, Until until, bool record_errors) {
  std::string der;
  while (true) {
    switch (file.reader.next(file.text, file.at_end, &der)) {
      case PemReader::Block::Certificate:
        add(std::move(der), counts);
        if (until == Until::FirstCertificate) return false;
        break;
      case PemReader::Block::Rejected:
        ++counts.rejected;
        break;
      case PemReader::Block::End:
        return true;
      case PemReader::Block::NeedMore:
        if (auto more = read_more(file); !more) {
          // What was found before stays: those certificates were sound.
          if (record_errors) counts.errors.push_back(file_error(file.path, os_error(more.error())));
          return true;
        }
        break;
    }
  }
}

void TrustStore::read_file(const std::string& path, Counts& counts, bool record_errors,
                           Until until) {
  auto fail = [&](std::string reason) {
    if (record_errors) counts.errors.push_back(file_error(path, std::move(reason)));
  };
  // The open never waits (a FIFO without a writer, a device) and never takes a terminal as the
  // controlling one; what is then checked is the descriptor, so the file read is the file checked.
  OpenFile file;
  file.path = path;
  file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (file.fd < 0) return fail(os_error(errno));
  struct stat status;
  if (fstat(file.fd, &status) != 0) {
    fail(os_error(errno));
  } else if (!S_ISREG(status.st_mode)) {
    fail(S_ISDIR(status.st_mode) ? os_error(EISDIR) : std::string(kNotRegular));
  } else if (status.st_size > kMaxFileSize) {
    fail(os_error(EFBIG));
  } else if (files_seen_.insert({status.st_dev, status.st_ino}).second) {
    file.size = static_cast<size_t>(status.st_size);
    if (!scan(file, counts, until, record_errors)) {
      pending_.emplace(std::move(file));  // the rest waits for a verification
      return;
    }
  }
}

// Only hashed names are read from a directory. That is the convention of certificate
// directories (c_rehash, openssl rehash), it lets a verification read just the files of the
// issuer it needs, and it skips what else such a directory holds: /etc/ssl/certs also has the
// whole bundle and a .pem copy of every certificate, which would be read twice for nothing.
void TrustStore::read_directory(const std::string& path, Counts& counts) {
  std::unique_ptr<DIR, DirectoryCloser> directory(opendir(path.c_str()));
  if (directory == nullptr) {
    counts.errors.push_back(read_error("dir", path, errno));
    return;
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = readdir(directory.get())) {
    if (is_hashed_name(entry->d_name)) names.emplace_back(entry->d_name);
  }
  if (errno != 0) counts.errors.push_back(read_error("dir", path, errno));
  directory.reset();
  std::sort(names.begin(), names.end());  // the errors, if any, in an order that does not vary
  for (const std::string& name : names) {
    read_file(path + "/" + name, counts, true, Until::FirstCertificate);
    if (counts.added > 0) return;  // the others are found by name when a verification asks
  }
}

void TrustStore::read_hashed(unsigned long hash) {
  Counts ignored;  // the build succeeded already: these counts decide nothing any more
  for (const std::string& directory : lazy_directories_) {
    for (int sequence = 0;; ++sequence) {
      char name[32];
      snprintf(name, sizeof name, "/%08lx.%d", hash, sequence);
      std::string file = directory + name;
      struct stat status;
      if (lstat(file.c_str(), &status) != 0) break;
      read_file(file, ignored, false, Until::End);
    }
  }
}

void TrustStore::read_the_rest() {
  if (rest_read_) return;
  rest_read_ = true;
  Counts ignored;  // as in read_hashed
  if (pending_) {
    scan(*pending_, ignored, Until::End, false);
    pending_.reset();
  }
  for (const std::string& file : pending_files_) read_file(file, ignored, false, Until::End);
  pending_files_.clear();
}

Expected<std::unique_ptr<TrustStore>, Error> TrustStore::load(const TrustSources& sources) {
  // Scanned only until one sound certificate is found: that settles whether the client can be
  // built, and a plain-http run needs nothing more. The rest is read at the first verification.
  auto store = std::make_unique<TrustStore>();
  store->sources_ = sources;
  Counts counts;
  size_t next = 0;
  while (next < sources.files.size() && counts.added == 0) {
    store->read_file(sources.files[next++], counts, true, Until::FirstCertificate);
  }
  if (counts.added == 0) {
    for (const std::string& directory : sources.directories) {
      store->read_directory(directory, counts);
      if (counts.added > 0) break;
    }
  }
  if (counts.added > 0) {
    store->pending_files_.assign(sources.files.begin() + static_cast<std::ptrdiff_t>(next),
                                 sources.files.end());
    store->lazy_directories_ = sources.directories;
  }
  if (counts.added == 0 && counts.rejected > 0) {
    if (counts.errors.empty()) {
      return unexpected(Error{"zero valid certificates found in native root store", {}});
    }
    Error error{std::move(counts.errors.front()), {}};
    error.causes.assign(std::make_move_iterator(counts.errors.begin() + 1),
                        std::make_move_iterator(counts.errors.end()));
    return unexpected(std::move(error));
  }
  return store;
}

TrustStore* TrustStore::installed_in(X509_STORE* store) {
  return store == nullptr ? nullptr
                          : static_cast<TrustStore*>(X509_STORE_get_ex_data(store, store_index()));
}

std::vector<std::string> TrustStore::unusable_sources() const {
  std::vector<std::string> notes;
  // Each source on its own, in a store of its own: what another source gave, or a file seen
  // before under another name, does not count for it.
  auto note = [&](const Counts& counts, std::string none) {
    if (counts.added > 0) return;
    if (counts.errors.empty()) {
      notes.push_back(std::move(none));
    } else {
      notes.insert(notes.end(), counts.errors.begin(), counts.errors.end());
    }
  };
  for (const std::string& file : sources_.files) {
    TrustStore probe;
    Counts counts;
    probe.read_file(file, counts, true, Until::FirstCertificate);
    note(counts, file_error(file, std::string(kNoCertificate)));
  }
  for (const std::string& directory : sources_.directories) {
    TrustStore probe;
    Counts counts;
    probe.read_directory(directory, counts);
    note(counts, std::string("could not load certs from dir ") + directory + ": " +
                     std::string(kNoCertificate));
  }
  return notes;
}

bool TrustStore::install(X509_STORE* store) {
  if (X509_STORE_set_ex_data(store, store_index(), this) != 1) return false;
  X509_STORE_set_get_issuer(store, get_issuer);
  X509_STORE_set_lookup_certs(store, lookup_certs);
  return true;
}

void TrustStore::provide(X509_STORE* store, const X509_NAME* name) {
  read_the_rest();
  unsigned char* encoded = nullptr;
  int length = i2d_X509_NAME(name, &encoded);
  std::unique_ptr<unsigned char, OpensslFree> owned(encoded);
  if (length <= 0) {
    end_if_out_of_memory(ERR_peek_error());
    return;
  }
  std::string key = name_key(
      std::string_view(reinterpret_cast<const char*>(encoded), static_cast<size_t>(length)));
  owned.reset();
  if (!lazy_directories_.empty()) {
    int ok = 0;
    unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
    if (ok && hashes_read_.insert(hash).second) read_hashed(hash);
  }
  // Whatever the key lets through, OpenSSL then compares the names itself.
  auto [begin, end] = by_name_.equal_range(key);
  for (auto it = begin; it != end; ++it) {
    Entry& entry = it->second;
    if (entry.offered) continue;
    entry.offered = true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(entry.der.data());
    X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(entry.der.size()));
    if (certificate == nullptr) {
      end_if_out_of_memory(ERR_peek_error());
      ERR_clear_error();
      continue;  // sound outside, broken inside: never trusted
    }
    if (X509_STORE_add_cert(store, certificate) == 1) {
      ++parsed_;
    } else {
      end_if_out_of_memory(ERR_peek_error());
    }
    X509_free(certificate);
  }
}

}  // namespace tovra::http
