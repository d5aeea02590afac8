/*
 * Acts as a forward proxy by giving a ScriptedServer one script that looks at the request line.
 * Requests other than CONNECT get the fixed plain reply; a CONNECT is either refused and closed or
 * answered with 200 and relayed.
 */
#include "support/recording_proxy.h"

#include <string>

namespace tovra::testing {

RecordingProxy::RecordingProxy(Options options) : options_(std::move(options)) {
  // The script reads `options_` through `this`, so the object must stay at its address while the
  // server runs.
  server_ = std::make_unique<ScriptedServer>(
      [this](const Received& request, int) {
        std::string line = request.request_line();
        if (line.rfind("CONNECT ", 0) != 0) return options_.plain_reply;
        if (options_.refuse_status != 0) {
          Reply refused = reply(options_.refuse_status, "refused");
          refused.after = Reply::After::Close;
          return refused;
        }
        // "CONNECT host:port HTTP/1.1": every tunnel leads to loopback, whatever the host.
        size_t end = line.rfind(' ');
        // In "CONNECT a.test:8443 HTTP/1.1" the last space is at 19 and the colon before it at 14,
        // which leaves "8443". Searching from the right passes over the colons of an IPv6 host.
        size_t colon = line.rfind(':', end);
        Reply open{"HTTP/1.1 200 Connection established\r\n\r\n", Reply::After::Tunnel};
        open.tunnel_port =
            static_cast<uint16_t>(std::stoi(line.substr(colon + 1, end - colon - 1)));
        return open;
      },
      ScriptedServer::Options{.tls = options_.tls});
}

}  // namespace tovra::testing
