// TLS over any stream with OpenSSL: the client context, the handshake and its failures.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "http/errors.h"
#include "http/stream.h"
#include "http/trust_store.h"

namespace tovra::http {

// The one client context of a run: TLS 1.2 and 1.3, peer verification against `trust`, no
// client certificate.
class TlsContext {
 public:
  // Fails when OpenSSL cannot set the context up.
  static Expected<TlsContext, Error> create(TrustStore& trust);
  SSL_CTX* get() const { return context_.get(); }

 private:
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{nullptr, SSL_CTX_free};
};

// Which application protocols the handshake offers.
enum class Alpn { Http2AndHttp1, Http1Only };

// A TLS session over an inner stream, which it owns.
class TlsStream final : public Stream {
 public:
  ~TlsStream() override;
  Expected<size_t, Error> read(char* data, size_t size, Wait wait) override;
  Expected<Ok, Error> write(std::string_view data) override;
  bool idle_and_open() override;
  // The server chose HTTP/2.
  bool http2() const { return http2_; }

  // The handshake with `host` over `inner`: SNI for names, the chain and the name (or address,
  // when `numeric`) verified. Fails with what a person can act on ("invalid peer
  // certificate: …", followed by the trusted sources that gave nothing; "received fatal
  // alert: …").
  static Expected<std::unique_ptr<TlsStream>, Error> connect(SSL_CTX* context,
                                                             std::unique_ptr<Stream> inner,
                                                             const std::string& host, bool numeric,
                                                             Alpn alpn);

  // Bridges between OpenSSL's BIO and the inner stream (internal).
  Stream& inner() { return *inner_; }
  Wait wait_ = Wait::Block;
  // While an idle connection is checked, how much more it may read: a peer that keeps sending
  // TLS's own messages must not keep the check going for ever.
  std::optional<size_t> idle_budget_;
  std::optional<Error> inner_error_;  // the inner stream's last error
  std::string alert_;                 // the fatal alert the peer sent, if any

 private:
  TlsStream() = default;
  Error failure(int result, std::string_view during);

  std::unique_ptr<Stream> inner_;
  SSL* ssl_ = nullptr;
  bool http2_ = false;
};

}  // namespace tovra::http
