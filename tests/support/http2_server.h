// An HTTP/2 server over TLS on loopback (ALPN "h2" only) that answers every request with 200
// and `body`; after an answer, the script may have it send one more thing 10 ms later, while the
// client holds the connection idle: a ping, a GOAWAY, close_notify and FIN, or frames of an
// unknown type (which a peer must ignore) without end, until the client goes.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/loopback.h"

namespace tovra::testing {

class Http2Server {
 public:
  enum class Then { Nothing, Ping, Goaway, Close, Flood };
  using Script = std::function<Then(int index)>;
  Http2Server(std::shared_ptr<SSL_CTX> tls, std::string body, Script script);

  uint16_t port() const { return acceptor_.port(); }
  // "https://localhost:PORT" + path; it listens on 127.0.0.1 and ::1.
  std::string url(std::string_view path) const;
  int connections() const { return connections_.load(); }
  int requests() const { return requests_.load(); }
  // Acknowledgements of our pings that came back.
  int ping_acks() const { return ping_acks_.load(); }

 private:
  struct Connection;
  void serve(int fd);

  std::shared_ptr<SSL_CTX> tls_;
  std::string body_;
  Script script_;
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::atomic<int> ping_acks_{0};
  LoopbackAcceptor acceptor_;  // last: its threads end before the rest goes
};

}  // namespace tovra::testing
