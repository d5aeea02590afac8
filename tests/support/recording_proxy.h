// A forward proxy on loopback that records what reaches it: CONNECT tunnels (relayed to
// 127.0.0.1 whatever host they name, or refused with a chosen status) and absolute-form
// requests (answered by the proxy itself).
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <vector>

#include "support/scripted_server.h"

namespace tovra::testing {

class RecordingProxy {
 public:
  struct Options {
    int refuse_status = 0;  // answer every CONNECT with this status instead of opening it
    Reply plain_reply = reply(200, "from proxy");
    std::shared_ptr<SSL_CTX> tls;  // an https proxy
  };
  RecordingProxy() : RecordingProxy(Options{}) {}
  explicit RecordingProxy(Options options);
  uint16_t port() const { return server_->port(); }
  std::vector<Received> received() const { return server_->received(); }

 private:
  Options options_;
  std::unique_ptr<ScriptedServer> server_;
};

}  // namespace tovra::testing
