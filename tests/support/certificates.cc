// The private PKI of the tests: EC keys (quick to make), every file in one temporary directory.
#include "support/certificates.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>

#include "support/process.h"

namespace tovra::testing {

std::optional<std::string> openssl(const std::vector<std::string>& args,
                                   const std::string& directory) {
  // Key generation and signing take well under a second; a stuck command is killed.
  RunResult result = run({.program = "openssl",
                          .args = args,
                          .directory = directory,
                          .timeout = std::chrono::seconds(30)});
  if (result.status != 0) return std::nullopt;
  // May be empty: a command that writes only to files still succeeded, so callers test whether
  // there is a value, not what it holds.
  return result.out;
}

namespace {

// `-nodes` leaves the key unencrypted; otherwise openssl would ask for a passphrase, and so would
// loading the key in server_tls().
const std::vector<std::string> kNewEcKey = {"-newkey", "ec", "-pkeyopt",
                                            "ec_paramgen_curve:prime256v1", "-nodes"};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// The order matters: the CA's files come first, then the CA, then the certificates it signs. `ok_`
// stays false when there is no directory, and after a failure the && chain skips the remaining
// openssl runs.
Pki::Pki() {
  const std::string& d = dir_.path();
  if (d.empty()) return;
  // `openssl ca` needs both files to exist before its first signature. An empty index means
  // nothing issued yet; the serial is hexadecimal, so the three leaves get 1000, 1001 and 1002.
  dir_.write("index.txt", "");
  dir_.write("serial", "1000\n");
  // One file serves two commands: `req` reads the sections `req`, `dn` and `ca_ext`, and `ca`
  // reads the rest. With `copy_extensions = none` a leaf gets its extensions from the file
  // make_leaf() writes, not from its request, and the policy asks for no more than a common name.
  dir_.write("ca.cnf",
             "[ req ]\n"
             "distinguished_name = dn\n"
             "prompt = no\n"
             "[ dn ]\n"
             "CN = Tovra Test CA\n"
             "[ ca_ext ]\n"
             "basicConstraints = critical, CA:TRUE\n"
             "keyUsage = critical, keyCertSign, cRLSign\n"
             "subjectKeyIdentifier = hash\n"
             "[ ca ]\n"
             "default_ca = test_ca\n"
             "[ test_ca ]\n"
             "database = " +
                 d +
                 "/index.txt\n"
                 "new_certs_dir = " +
                 d +
                 "\n"
                 "serial = " +
                 d +
                 "/serial\n"
                 "default_md = sha256\n"
                 "policy = any\n"
                 "unique_subject = no\n"
                 "copy_extensions = none\n"
                 "[ any ]\n"
                 "commonName = supplied\n");
  ok_ = openssl(joined({"req", "-x509", "-config", d + "/ca.cnf", "-extensions", "ca_ext"},
                       joined(kNewEcKey, {"-keyout", ca_key(), "-out", ca(), "-days", "3650"})))
            .has_value();
  ok_ = ok_ && make_leaf("server", "DNS:localhost,IP:127.0.0.1,IP:::1", false);
  ok_ = ok_ && make_leaf("expired", "DNS:localhost,IP:127.0.0.1,IP:::1", true);
  // The chain and the dates are valid here, so that a client can reject it for the host name
  // alone.
  ok_ = ok_ && make_leaf("wrong", "DNS:other.example", false);
  // Takes only the request settings from the CA's config: `-subj` replaces the CA's name, and
  // without `-extensions` the `ca_ext` section is not applied. The CA's key plays no part.
  ok_ = ok_ &&
        openssl(joined({"req", "-x509", "-config", d + "/ca.cnf"},
                       joined(kNewEcKey, {"-keyout", self_signed_key(), "-out", self_signed_cert(),
                                          "-days", "365", "-subj", "/CN=localhost", "-addext",
                                          "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"})))
            .has_value();
}

// Makes the key and a signing request, then lets the CA sign it. The subject is the short name
// (`/CN=server`); the hosts come from `subject_alt_names` alone.
bool Pki::make_leaf(const std::string& name, const std::string& subject_alt_names, bool expired) {
  const std::string& d = dir_.path();
  dir_.write(name + ".ext",
             "[ leaf ]\n"
             "basicConstraints = critical, CA:FALSE\n"
             "keyUsage = critical, digitalSignature\n"
             "extendedKeyUsage = serverAuth\n"
             "subjectAltName = " +
                 subject_alt_names + "\n");
  if (!openssl(joined({"req", "-new", "-config", d + "/ca.cnf"},
                      joined(kNewEcKey, {"-keyout", d + "/" + name + ".key", "-out",
                                         d + "/" + name + ".csr", "-subj", "/CN=" + name})))) {
    return false;
  }
  // `-batch` answers the confirmation prompts, which would otherwise wait for input until the
  // timeout. `-notext` keeps the readable dump out, so the file holds just the PEM block.
  std::vector<std::string> sign = {"ca",
                                   "-batch",
                                   "-notext",
                                   "-config",
                                   d + "/ca.cnf",
                                   "-cert",
                                   ca(),
                                   "-keyfile",
                                   ca_key(),
                                   "-in",
                                   d + "/" + name + ".csr",
                                   "-out",
                                   d + "/" + name + ".pem",
                                   "-extfile",
                                   d + "/" + name + ".ext",
                                   "-extensions",
                                   "leaf"};
  // The CA command can back-date, to a validity that ended long ago.
  sign = joined(sign, expired ? std::vector<std::string>{"-startdate", "20200101000000Z",
                                                         "-enddate", "20210101000000Z"}
                              : std::vector<std::string>{"-days", "365"});
  return openssl(sign).has_value();
}

// Only builds the two paths and does not look whether the files exist; issue() relies on this to
// name files it has yet to make.
TlsIdentity Pki::identity(const std::string& name) const {
  return {dir_.file(name + ".pem"), dir_.file(name + ".key")};
}

// Signs with `x509 -req` and not `ca`, which leaves the CA's index and serial files untouched. A
// `name` already in use overwrites its files: "server" would replace the server certificate.
std::optional<TlsIdentity> Pki::issue(const std::string& name, const std::string& subject,
                                      const std::string& extensions) const {
  // Below the serials of the CA's own database (from 1000 up), and unique, as X.509 wants them.
  static std::atomic<int> serial{77};
  TlsIdentity made = identity(name);
  std::string csr = dir_.file(name + ".csr");
  // Has no section header, because `x509` is called without `-extensions` and then reads the
  // default section.
  std::string ext = dir_.write(name + ".ext", "basicConstraints = CA:FALSE\n" + extensions);
  // The serial is taken only once the request was made, as && skips the second command otherwise:
  // 77 for the first certificate, 78 for the next. The counter is shared by all Pki objects of the
  // process.
  bool issued =
      openssl(joined({"req", "-new"}, joined(kNewEcKey, {"-keyout", made.key_file, "-subj", subject,
                                                         "-out", csr}))) &&
      openssl({"x509", "-req", "-in", csr, "-CA", ca(), "-CAkey", ca_key(), "-set_serial",
               std::to_string(serial++), "-days", "30", "-extfile", ext, "-out",
               made.certificate_file});
  if (!issued) return std::nullopt;
  return made;
}

// 48 is a multiple of 3, so only the last line can need padding: 100 bytes become lines of 64, 64
// and 8 characters. Empty input gives the two marker lines alone.
std::string pem_certificate(std::string_view der) {
  std::string text = "-----BEGIN CERTIFICATE-----\n";
  for (size_t at = 0; at < der.size(); at += 48) {  // 48 bytes make 64 characters
    size_t size = std::min<size_t>(48, der.size() - at);
    // 64 characters and the terminating zero that EVP_EncodeBlock writes but does not count in its
    // result.
    unsigned char line[65];
    int length = EVP_EncodeBlock(line, reinterpret_cast<const unsigned char*>(der.data() + at),
                                 static_cast<int>(size));
    text.append(reinterpret_cast<const char*>(line), static_cast<size_t>(length));
    text += '\n';
  }
  return text + "-----END CERTIFICATE-----\n";
}

std::shared_ptr<SSL_CTX> server_tls(const std::string& cert, const std::string& key) {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  // The certificate goes first, so that loading the key can check that the two belong together.
  if (!context || SSL_CTX_use_certificate_chain_file(context.get(), cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), key.c_str(), SSL_FILETYPE_PEM) != 1) {
    // OpenSSL's error queue belongs to the thread; entries left there could be blamed on a later,
    // unrelated TLS call.
    ERR_clear_error();
    return nullptr;
  }
  return context;
}

std::shared_ptr<SSL_CTX> server_tls(const TlsIdentity& identity) {
  return server_tls(identity.certificate_file, identity.key_file);
}

}  // namespace tovra::testing
