// Certificates for the TLS servers of the tests: a private certificate authority and server
// certificates signed by it, made with the openssl command in a temporary directory.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace tovra::testing {

// A certificate chain and its key, in PEM files.
struct TlsIdentity {
  std::string certificate_file;
  std::string key_file;
};

// Debian's store of trusted certificates, one PEM bundle.
inline constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// A certificate's DER bytes as a PEM block, lines of 64 characters. Encoded by OpenSSL, apart
// from the program's own base64, so that a fault of the decoder under test shows.
std::string pem_certificate(std::string_view der);

// Runs the openssl command with `args` (in `directory` when given); its standard output when it
// succeeded, nothing otherwise.
std::optional<std::string> openssl(const std::vector<std::string>& args,
                                   const std::string& directory = {});

// A private certificate authority and server certificates signed by it.
class Pki {
 public:
  Pki();
  Pki(const Pki&) = delete;
  Pki& operator=(const Pki&) = delete;
  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_.path(); }
  std::string ca() const { return dir_.file("ca.pem"); }
  std::string ca_key() const { return dir_.file("ca.key"); }
  // For "localhost", 127.0.0.1 and ::1.
  std::string server_cert() const { return dir_.file("server.pem"); }
  std::string server_key() const { return dir_.file("server.key"); }
  // Valid names, but past its end date.
  std::string expired_cert() const { return dir_.file("expired.pem"); }
  std::string expired_key() const { return dir_.file("expired.key"); }
  // Signed by the CA for "other.example" only.
  std::string wrong_host_cert() const { return dir_.file("wrong.pem"); }
  std::string wrong_host_key() const { return dir_.file("wrong.key"); }
  // Signed by itself, for the right names.
  std::string self_signed_cert() const { return dir_.file("self.pem"); }
  std::string self_signed_key() const { return dir_.file("self.key"); }
  // One of the above by its short name: "server", "expired", "wrong" or "self".
  TlsIdentity identity(const std::string& name) const;
  // Another certificate of the CA for `subject` ("/CN=…") with the extension lines
  // `extensions` (a config section's, beside "basicConstraints = CA:FALSE"), in <name>.pem and
  // <name>.key of the PKI's directory; nothing when openssl failed.
  std::optional<TlsIdentity> issue(const std::string& name, const std::string& subject,
                                   const std::string& extensions) const;

 private:
  bool make_leaf(const std::string& name, const std::string& subject_alt_names, bool expired);
  TempDir dir_;
  bool ok_ = false;
};

// A server TLS context for a certificate chain and key; nullptr when they do not load.
std::shared_ptr<SSL_CTX> server_tls(const std::string& cert, const std::string& key);
std::shared_ptr<SSL_CTX> server_tls(const TlsIdentity& identity);

}  // namespace tovra::testing
