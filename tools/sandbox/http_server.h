// The sandbox's HTTP/1.1 side, on libmicrohttpd: one polling thread serves every connection, so
// that a slow or silent client holds only its own; each connection has bounded memory and an
// idle timeout, their number is capped, and a body is read only from a client with the token.
#pragma once

#include <memory>
#include <string>

#include "api.h"
#include "base/expected.h"

struct MHD_Daemon;

namespace tovra::sandbox {

// A TCP socket listening on `host` (a name or a numeric address) and `port` (0 for a free one).
// A port that another socket already listens on is an error, never shared. The error is a French
// text naming the address.
Expected<int, std::string> listen_on(const std::string& host, int port);

// "HOST:PORT", an IPv6 address in brackets, as in a URL.
std::string host_and_port(const std::string& host, int port);

// The port a listening socket is bound to.
int bound_port(int listen_fd);

class HttpServer {
 public:
  // Serves `sandbox` on `listen_fd`, which it takes over, from a thread of its own; each request
  // is written to standard error unless `quiet`. `sandbox` must outlive the server.
  static Expected<std::unique_ptr<HttpServer>, std::string> start(Sandbox& sandbox, int listen_fd,
                                                                  bool quiet);

  // Stops serving: open connections are closed, requests under way are dropped.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // What the server needs from inside libmicrohttpd's callbacks.
  struct State;

 private:
  HttpServer() = default;

  std::unique_ptr<State> state_;
  MHD_Daemon* daemon_ = nullptr;
};

}  // namespace tovra::sandbox
