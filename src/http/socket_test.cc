// TCP connections: the options every socket carries, and both address families.
#include "http/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>

#include "support/loopback.h"
#include "support/scripted_server.h"

namespace tovra::http {
namespace {

using testing::Received;
using testing::reply;
using testing::ScriptedServer;

// Connects to servers on the loopback interface and checks what connect_tcp() hands back: the
// socket's options and mode, either address family, a quick change of family after a refusal, and
// the error texts. option() reads one integer option from the kernel, so the tests see what was
// really set.
int option(int fd, int level, int name) {
  // Stays -1 if the option cannot be read, which matches none of the expected values.
  int value = -1;
  socklen_t length = sizeof value;
  getsockopt(fd, level, name, &value, &length);
  return value;
}

TEST(Socket, CarriesTheClientsOptionsAndBlocks) {
  ScriptedServer server([](const Received&, int) { return reply(200, ""); });
  auto socket = connect_tcp("127.0.0.1", server.port(), true);
  ASSERT_TRUE(socket) << socket.error().text;
  int fd = socket->fd();
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 15);
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 15);
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 30000);
  // The socket was opened non-blocking for the race, so this shows that the mode was switched
  // back.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
}

TEST(Socket, EitherFamilyConnects) {
  ScriptedServer::Options v6;
  v6.listen = testing::Listen::V6;
  ScriptedServer six([](const Received&, int) { return reply(200, ""); }, v6);
  // A machine without IPv6 skips the test instead of failing it.
  if (!six.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  ScriptedServer four([](const Received&, int) { return reply(200, ""); });
  EXPECT_TRUE(connect_tcp("::1", six.port(), true));
  EXPECT_TRUE(connect_tcp("127.0.0.1", four.port(), true));
}

TEST(Socket, NameWithBothFamiliesFallsBackWithoutWaiting) {
  // localhost gives ::1 and 127.0.0.1; only IPv4 listens. Whichever family comes first, a
  // refused attempt hands over at once instead of after the fallback delay.
  ScriptedServer four([](const Received&, int) { return reply(200, ""); });
  // The clock also covers the name lookup, so lookup and connect together have to stay under 300
  // ms.
  auto started = std::chrono::steady_clock::now();
  auto socket = connect_tcp("localhost", four.port(), false);
  ASSERT_TRUE(socket) << socket.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(kFallbackDelayMs));
}

TEST(Socket, FailuresAreCauses) {
  testing::RefusingPort refusing;
  uint16_t port = refusing.port();
  auto refused = connect_tcp("127.0.0.1", port, true);
  ASSERT_FALSE(refused);
  // On Linux 111 is ECONNREFUSED.
  EXPECT_EQ(refused.error().text, "tcp connect error: Connection refused (os error 111)");
  // Every address refuses, so the text is the same whichever family recorded its error first.
  auto both = connect_tcp("localhost", port, false);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().text, "tcp connect error: Connection refused (os error 111)");
  auto not_numeric = connect_tcp("not-an-address", 80, true);
  ASSERT_FALSE(not_numeric);
  // rfind() from position 0 tests for a prefix; the reason after it is the resolver's own wording.
  EXPECT_EQ(not_numeric.error().text.rfind("dns error: failed to lookup address information: ", 0),
            0u);
}

}  // namespace
}  // namespace tovra::http
