// What an idle TLS or HTTP/2 connection may receive between two requests of a run, and which
// of it still lets the connection carry the next request.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "http/client.h"
#include "support/certificates.h"
#include "support/http2_server.h"
#include "support/scripted_server.h"

namespace tovra::http {
namespace {

using testing::Http2Server;
using testing::Pki;
using testing::Received;
using testing::Reply;
using testing::reply;
using testing::ScriptedServer;

Request get(std::string url) {
  return Request{"GET", std::move(url), {{"Authorization", "Bearer t"}}, std::nullopt};
}

std::string describe(const Error& error) {
  std::string text = error.text;
  for (const std::string& cause : error.causes) text += " / " + cause;
  return text;
}

// Long enough for what the server sends 10 ms after an answer to be waiting.
void pause_between_requests() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

class IdleConnections : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki_.ok());
    auto built = Client::build(Environment::from_pairs({{"SSL_CERT_FILE", pki_.ca()}}));
    ASSERT_TRUE(built) << built.error().text;
    client_ = std::make_unique<Client>(std::move(*built));
  }

  Pki pki_;
  std::unique_ptr<Client> client_;
};

// Handshake messages after the handshake belong to TLS itself and leave the connection as good
// as it was; close_notify ends it even while TCP stays open, and application data nobody asked
// for makes it unfit to carry an answer.
TEST_F(IdleConnections, TlsMessagesWhileIdle) {
  struct Case {
    const char* name;
    Reply::Later later;
    std::string extra;  // application data sent after the answer
    int connections;
  } cases[] = {
      {"nothing", Reply::Later::Nothing, "", 1},
      {"a new session ticket", Reply::Later::SessionTicket, "", 1},
      {"a key update", Reply::Later::KeyUpdate, "", 1},
      {"close_notify, TCP still open", Reply::Later::CloseNotify, "", 2},
      // More than an idle connection has any reason to receive: not read to its end.
      {"session tickets without end", Reply::Later::TicketFlood, "", 2},
      {"application data", Reply::Later::Nothing, "HTTP/1.1 200 OK\r\n\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer::Options options;
    options.tls = testing::server_tls(pki_.server_cert(), pki_.server_key());
    ScriptedServer server(
        [&c](const Received&, int index) {
          if (index > 0) return reply(200, "{\"second\":true}");
          Reply first = reply(200, "{}");
          first.later = c.later;
          if (!c.extra.empty()) {
            first.piece = first.bytes.size();  // the stray bytes a millisecond later
            first.bytes += c.extra;
          }
          return first;
        },
        options);
    std::string url = "https://localhost:" + std::to_string(server.port());
    auto first = client_->send(get(url + "/a"));
    ASSERT_TRUE(first) << describe(first.error());
    pause_between_requests();
    auto second = client_->send(get(url + "/b"));
    ASSERT_TRUE(second) << describe(second.error());
    EXPECT_EQ(second->body.view(), "{\"second\":true}");
    EXPECT_EQ(server.received().size(), 2u);
    EXPECT_EQ(server.connections(), c.connections);
  }
}

// A ping is answered and the connection kept; a GOAWAY or the connection's end sends the next
// request over a new connection, once.
TEST_F(IdleConnections, Http2FramesWhileIdle) {
  struct Case {
    const char* name;
    Http2Server::Then then;
    int connections;
    int ping_acks;
  } cases[] = {
      {"nothing", Http2Server::Then::Nothing, 1, 0},
      {"a ping", Http2Server::Then::Ping, 1, 1},
      {"a goaway", Http2Server::Then::Goaway, 2, 0},
      {"close_notify and FIN", Http2Server::Then::Close, 2, 0},
      // More than an idle connection has any reason to receive: not read to its end.
      {"frames without end", Http2Server::Then::Flood, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Http2Server server(
        testing::server_tls(pki_.server_cert(), pki_.server_key()), "{\"h2\":1}",
        [&c](int index) { return index == 0 ? c.then : Http2Server::Then::Nothing; });
    ASSERT_NE(server.port(), 0);
    auto first = client_->send(get(server.url("/a")));
    ASSERT_TRUE(first) << describe(first.error());
    pause_between_requests();
    auto second = client_->send(get(server.url("/b")));
    ASSERT_TRUE(second) << describe(second.error());
    EXPECT_EQ(second->body.view(), "{\"h2\":1}");
    EXPECT_EQ(server.requests(), 2);
    EXPECT_EQ(server.connections(), c.connections);
    EXPECT_EQ(server.ping_acks(), c.ping_acks);
  }
}

}  // namespace
}  // namespace tovra::http
