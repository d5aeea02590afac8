// Loading the trusted certificates without paying for what a run does not use.
//
// Parsing a certificate with OpenSSL 3 (d2i_X509) costs about 0.3 ms: the 144 certificates of a
// system bundle would cost 45 ms, several times a whole request. The bundle is therefore only
// scanned here: PEM blocks base64-decoded and walked far enough to know their subject, which is
// enough to count a broken one as rejected. A verification then asks for an issuer by name, and
// only the certificates with that subject are parsed and given to OpenSSL.
#include "cli/client/http/trust_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/client/http/errors.h"
#include "cli/client/http/strings.h"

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

// One DER element: its tag, and where its content and the whole element lie.
struct Element {
  unsigned char tag = 0;
  std::string_view content;
  std::string_view whole;
};

// Reads the element at the start of `input` (single-byte tags, definite lengths up to 4 bytes).
std::optional<Element> read_element(std::string_view input) {
  if (input.size() < 2) return std::nullopt;
  auto tag = static_cast<unsigned char>(input[0]);
  if ((tag & 0x1F) == 0x1F) return std::nullopt;
  auto first = static_cast<unsigned char>(input[1]);
  size_t header = 2, length = 0;
  if (first < 0x80) {
    length = first;
  } else {
    size_t count = first & 0x7F;
    if (count == 0 || count > 4 || input.size() < 2 + count) return std::nullopt;
    for (size_t i = 0; i < count; ++i)
      length = length << 8 | static_cast<unsigned char>(input[2 + i]);
    header += count;
  }
  if (input.size() - header < length) return std::nullopt;
  return Element{tag, input.substr(header, length), input.substr(0, header + length)};
}

constexpr unsigned char kSequence = 0x30, kInteger = 0x02, kBitString = 0x03, kVersion = 0xA0;

std::string read_error(const char* what, const std::string& path, int error) {
  return std::string("could not load certs from ") + what + " " + path + ": " + os_error(error);
}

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

TrustStore* owner_of(X509_STORE* store) {
  return store == nullptr ? nullptr
                          : static_cast<TrustStore*>(X509_STORE_get_ex_data(store, store_index()));
}

// Makes sure the certificates of `name` are in the context's store; false when an exception
// (memory ran out while they were read) was kept for after the verification.
bool provide_for(X509_STORE_CTX* context, const X509_NAME* name) {
  X509_STORE* store = X509_STORE_CTX_get0_store(context);
  TrustStore* owner = owner_of(store);
  if (owner == nullptr) return true;
  return owner->guard().run(
      [&] {
        owner->provide(store, name);
        return true;
      },
      false);
}

// OpenSSL looks up issuers (and, for partial chains, a certificate itself) through these two;
// each first makes sure the certificates of that subject are in the store, then does the usual.
int get_issuer(X509** issuer, X509_STORE_CTX* context, X509* certificate) {
  if (!provide_for(context, X509_get_issuer_name(certificate))) return -1;
  return X509_STORE_CTX_get1_issuer(issuer, context, certificate);
}

STACK_OF(X509) * lookup_certs(X509_STORE_CTX* context, const X509_NAME* name) {
  if (!provide_for(context, name)) return nullptr;
  return X509_STORE_CTX_get1_certs(context, name);
}

// Closes a file descriptor however its scope is left.
struct ClosingFd {
  int fd;
  ~ClosingFd() { close(fd); }
};

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

struct OpensslFree {
  void operator()(unsigned char* bytes) const { OPENSSL_free(bytes); }
};

}  // namespace

std::optional<std::string_view> certificate_subject(std::string_view der) {
  // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }
  auto certificate = read_element(der);
  if (!certificate || certificate->tag != kSequence || certificate->whole.size() != der.size()) {
    return std::nullopt;
  }
  std::string_view rest = certificate->content;
  auto tbs = read_element(rest);
  if (!tbs || tbs->tag != kSequence) return std::nullopt;
  rest.remove_prefix(tbs->whole.size());
  auto algorithm = read_element(rest);
  if (!algorithm || algorithm->tag != kSequence) return std::nullopt;
  rest.remove_prefix(algorithm->whole.size());
  auto signature = read_element(rest);
  if (!signature || signature->tag != kBitString || signature->whole.size() != rest.size()) {
    return std::nullopt;
  }

  // TBSCertificate ::= SEQUENCE { [0] version OPTIONAL, serialNumber, signature, issuer,
  //                               validity, subject, subjectPublicKeyInfo, ... }
  std::string_view fields = tbs->content;
  std::vector<Element> elements;
  while (!fields.empty()) {
    auto element = read_element(fields);
    if (!element) return std::nullopt;
    elements.push_back(*element);
    fields.remove_prefix(element->whole.size());
  }
  size_t at = !elements.empty() && elements[0].tag == kVersion ? 1 : 0;
  if (elements.size() < at + 6 || elements[at].tag != kInteger) return std::nullopt;
  for (size_t i = at + 1; i < at + 6; ++i) {
    if (elements[i].tag != kSequence) return std::nullopt;
  }
  return elements[at + 4].whole;
}

PemScan scan_pem(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  PemScan scan;
  size_t at = 0;
  while ((at = text.find(kBegin, at)) != std::string_view::npos) {
    size_t body = at + kBegin.size();
    size_t end = text.find(kEnd, body);
    size_t next_begin = text.find(kBegin, body);
    if (end == std::string_view::npos ||
        (next_begin != std::string_view::npos && next_begin < end)) {
      ++scan.rejected;  // a block without its end line
      at = body;
      continue;
    }
    auto der = base64_decode(text.substr(body, end - body));
    if (der && certificate_subject(*der)) {
      scan.certificates.push_back(std::move(*der));
    } else {
      ++scan.rejected;
    }
    at = end + kEnd.size();
  }
  return scan;
}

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
  std::string key(*certificate_subject(der));
  auto [begin, end] = by_subject_.equal_range(key);
  for (auto it = begin; it != end; ++it) {
    if (it->second.der == der) return;  // the same certificate from another file
  }
  by_subject_.emplace_hint(end, std::move(key), Entry{std::move(der)});
  ++indexed_;
}

void TrustStore::read_file(const std::string& path, Counts& counts, bool record_errors) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (record_errors) counts.errors.push_back(read_error("file", path, errno));
    return;
  }
  ClosingFd closing{fd};
  struct stat status;
  if (fstat(fd, &status) != 0) {
    if (record_errors) counts.errors.push_back(read_error("file", path, errno));
    return;
  }
  if (!files_seen_.insert({status.st_dev, status.st_ino}).second) return;
  std::string content;
  if (S_ISREG(status.st_mode) && status.st_size > 0)
    content.reserve(static_cast<size_t>(status.st_size));
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      if (record_errors) counts.errors.push_back(read_error("file", path, errno));
      return;
    }
    content.append(buffer, static_cast<size_t>(got));
  }
  PemScan scan = scan_pem(content);
  counts.rejected += scan.rejected;
  for (std::string& der : scan.certificates) add(std::move(der), counts);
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
  for (const std::string& name : names) {
    std::string file = path + "/" + name;
    struct stat status;
    if (stat(file.c_str(), &status) != 0) continue;  // a dangling link holds no certificate
    if (S_ISREG(status.st_mode)) read_file(file, counts, true);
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
      if (stat(file.c_str(), &status) != 0) break;
      if (S_ISREG(status.st_mode)) read_file(file, ignored, false);
    }
  }
}

Expected<std::unique_ptr<TrustStore>, Error> TrustStore::load(const TrustSources& sources) {
  auto store = std::make_unique<TrustStore>();
  Counts counts;
  for (const std::string& file : sources.files) store->read_file(file, counts, true);
  if (counts.added > 0) {
    // Whatever the directories hold, the build succeeds: they are read when a subject is asked.
    store->lazy_directories_ = sources.directories;
  } else {
    for (const std::string& directory : sources.directories)
      store->read_directory(directory, counts);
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

void TrustStore::rethrow_from_verification(X509_STORE* store) {
  if (TrustStore* owner = owner_of(store)) owner->guard_.rethrow();
}

bool TrustStore::install(X509_STORE* store) {
  if (X509_STORE_set_ex_data(store, store_index(), this) != 1) return false;
  X509_STORE_set_get_issuer(store, get_issuer);
  X509_STORE_set_lookup_certs(store, lookup_certs);
  return true;
}

void TrustStore::provide(X509_STORE* store, const X509_NAME* name) {
  unsigned char* encoded = nullptr;
  int length = i2d_X509_NAME(name, &encoded);
  std::unique_ptr<unsigned char, OpensslFree> owned(encoded);
  if (length <= 0) return;
  std::string key(reinterpret_cast<const char*>(encoded), static_cast<size_t>(length));
  owned.reset();
  if (!lazy_directories_.empty()) {
    int ok = 0;
    unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
    if (ok && hashes_read_.insert(hash).second) read_hashed(hash);
  }
  // Issuer and subject names are compared as encoded, byte for byte.
  auto [begin, end] = by_subject_.equal_range(key);
  for (auto it = begin; it != end; ++it) {
    Entry& entry = it->second;
    if (entry.offered) continue;
    entry.offered = true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(entry.der.data());
    X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(entry.der.size()));
    if (certificate == nullptr) {
      ERR_clear_error();
      continue;  // sound outside, broken inside: never trusted
    }
    if (X509_STORE_add_cert(store, certificate) == 1) ++parsed_;
    X509_free(certificate);
  }
}

}  // namespace tovra::http
