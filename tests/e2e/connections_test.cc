// How the binary uses its connections: a request is sent once, even over a kept connection
// that fails, and credentials stay behind on a redirect that leaves the scheme, host or port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cases.h"

namespace tovra::testing {
namespace {

constexpr std::string_view kErrorPrefix = "Erreur : erreur réseau\n";

size_t count_of(const std::vector<Received>& requests, std::string_view line) {
  size_t count = 0;
  for (const Received& request : requests) count += request.request_line() == line ? 1 : 0;
  return count;
}

// The DELETE is redirected to another path of the same server over the same connection; the
// server reads the redirected DELETE whole and closes without answering. It has the request:
// sending it again over a new connection would delete twice.
TEST(Connections, ARequestIsNeverSentTwice) {
  ScriptedServer server([](Peer& peer) {
    Received request;
    while (peer.read_request(&request)) {
      if (request.head.rfind("DELETE /tovra/admin/sessions/", 0) != 0) return peer.close();
      if (!peer.send(answer(307, "Temporary Redirect", "", "location: /moved\r\n"))) return;
    }
  });
  ASSERT_TRUE(server.ok());
  RunResult ended =
      run({.args = {"sessions", "delete", "s-1"},
           .env = {{"TOVRA_URL", server.url()}, {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)}}});
  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(ended.err, std::string(kErrorPrefix) + "  causé par : error sending request for url (" +
                           server.url() +
                           "/moved)\n"
                           "  causé par : connection closed before message completed\n");
  std::vector<Received> requests = server.received();
  EXPECT_EQ(requests.size(), 2u);
  EXPECT_EQ(count_of(requests, "DELETE /moved HTTP/1.1"), 1u);
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace tovra::testing
