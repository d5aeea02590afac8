// How the binary uses its connections: a request is sent once, even over a kept connection
// that fails, and credentials stay behind on a redirect that leaves the scheme, host or port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostile_server.h"

namespace tovra::testing::hostile {
namespace {

constexpr std::string_view kErrorPrefix = "Erreur : erreur réseau\n";

size_t count_starting_with(const std::vector<std::string>& heads, std::string_view line) {
  size_t count = 0;
  for (const std::string& head : heads) count += head.rfind(line, 0) == 0 ? 1 : 0;
  return count;
}

// The DELETE is redirected to another path of the same server over the same connection; the
// server reads the redirected DELETE whole and closes without answering. It has the request:
// sending it again over a new connection would delete twice.
TEST(Connections, ARequestIsNeverSentTwice) {
  Server server([](Peer& peer) {
    std::string head;
    while (peer.read_request(&head)) {
      if (head.rfind("DELETE /tovra/admin/sessions/", 0) != 0) return peer.close();
      if (!peer.send(answer(307, "Temporary Redirect", "", "location: /moved\r\n"))) return;
    }
  });
  ASSERT_TRUE(server.ok());
  Ended ended = launch(
      {.args = {"sessions", "delete", "s-1"},
       .env = {{"TOVRA_URL", server.url()}, {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)}}});
  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(ended.err, std::string(kErrorPrefix) + "  causé par : error sending request for url (" +
                           server.url() +
                           "/moved)\n"
                           "  causé par : connection closed before message completed\n");
  std::vector<std::string> heads = server.heads();
  EXPECT_EQ(heads.size(), 2u);
  EXPECT_EQ(count_starting_with(heads, "DELETE /moved HTTP/1.1\r\n"), 1u);
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace tovra::testing::hostile
