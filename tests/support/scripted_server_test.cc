// The scripted server and the acceptor under it, checked where the tests rely on them.
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "support/raw_http.h"

namespace tovra::testing {
namespace {

TEST(TestSupport, ScriptedServerRecordsRequestsPerConnection) {
  ScriptedServer server(
      [](const Received&, int index) { return reply(200, std::to_string(index)); });
  ASSERT_TRUE(server.ok());
  raw::Connection connection(server.port());
  ASSERT_TRUE(connection.ok());
  ASSERT_TRUE(connection.send(
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
      "PUT /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\nde\r\n1\r\nf\r\n0\r\n\r\n"));
  for (std::string body : {"0", "1", "2"}) {
    auto response = connection.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, body);
  }
  server.stop();
  auto received = server.received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].request_line(), "GET /a HTTP/1.1");
  EXPECT_EQ(received[0].field("HOST"), "x");
  EXPECT_EQ(received[1].body, "abc");
  EXPECT_EQ(received[2].body, "def");
  for (const Received& request : received) {
    EXPECT_TRUE(request.complete);
    EXPECT_EQ(request.connection, 0);
  }
}

// A body announced longer than what comes is recorded as cut short, and not answered.
TEST(TestSupport, ScriptedServerRecordsACutBody) {
  ScriptedServer server(reply(200, "{}"));
  {
    raw::Connection connection(server.port());
    ASSERT_TRUE(connection.send("POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
    connection.end_sending();
    EXPECT_TRUE(connection.closed_by_peer());
  }
  server.stop();
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_FALSE(received[0].complete);
  EXPECT_EQ(received[0].body, "abc");
}

// The port `fd` is bound to.
uint16_t local_port(int fd) {
  sockaddr_in6 address{};  // large enough for either family; the port sits at the same offset
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin6_port);
}

// One port on both loopback addresses: a request over each arrives, recorded with where it came
// from, and a client's own connection is recognized by address and port together.
TEST(TestSupport, ScriptedServerListensOnBothLoopbackAddresses) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  ScriptedServer server(reply(200, "{}"), {.listen = Listen::Both});
  ASSERT_TRUE(server.ok());
  int four = connect_loopback(server.port(), Family::V4);
  int six = connect_loopback(server.port(), Family::V6);
  ASSERT_GE(four, 0);
  ASSERT_GE(six, 0);
  const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  EXPECT_EQ(::send(four, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  EXPECT_EQ(::send(six, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  for (int i = 0; i < 500 && server.received().size() < 2; ++i) ::usleep(10000);
  std::set<std::string> peers;
  for (const Received& received : server.received()) peers.insert(received.peer);
  std::string from_four = "127.0.0.1:" + std::to_string(local_port(four));
  std::string from_six = "[::1]:" + std::to_string(local_port(six));
  EXPECT_EQ(peers, (std::set<std::string>{from_four, from_six}));
  EXPECT_TRUE(own_socket_at(from_four));
  EXPECT_TRUE(own_socket_at(from_six));
  if (local_port(four) != local_port(six)) {  // the system may hand out one number twice
    EXPECT_FALSE(own_socket_at("[::1]:" + std::to_string(local_port(four))));
  }
  ::close(four);
  ::close(six);
}

size_t open_descriptors() {
  size_t count = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (::readdir(fds) != nullptr) ++count;
    ::closedir(fds);
  }
  return count;
}

// A server that lives long (the benchmarks') takes thousands of connections: each is closed
// once served, so that descriptors do not pile up until the limit of the process.
TEST(TestSupport, AcceptorClosesServedConnectionsWhenTold) {
  LoopbackAcceptor acceptor(
      [](int fd, int) {
        char byte;
        while (::recv(fd, &byte, 1, 0) > 0) {
        }
      },
      {.close_when_served = true});
  ASSERT_NE(acceptor.port(), 0);
  size_t before = open_descriptors();
  for (int i = 0; i < 200; ++i) {
    raw::Connection connection(acceptor.port());
    ASSERT_TRUE(connection.ok());
  }
  for (int i = 0; i < 100 && acceptor.connections() < 200; ++i) ::usleep(10000);
  EXPECT_EQ(acceptor.connections(), 200);
  ::usleep(50000);  // the last connection's thread has seen its end
  EXPECT_LT(open_descriptors(), before + 10);
}

}  // namespace
}  // namespace tovra::testing
