// The client over plain HTTP/1.1 against scripted servers on loopback: request bytes, errors,
// bodies, redirects, connection reuse and faults.
#include "cli/client/http/client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/loopback.h"
#include "support/scripted_server.h"

namespace tovra::http {
namespace {

using testing::Received;
using testing::Reply;
using testing::reply;
using testing::ScriptedServer;

Client make_client(std::vector<std::pair<std::string, std::string>> variables = {}) {
  auto client = Client::build(Environment::from_pairs(std::move(variables)));
  EXPECT_TRUE(client) << client.error().text;
  return std::move(*client);
}

Request get(std::string url,
            std::vector<Header> headers = {{"Authorization", "Bearer secret-token"}}) {
  return Request{"GET", std::move(url), std::move(headers), std::nullopt};
}

std::string describe(const Error& error) {
  std::string text = error.text;
  for (const std::string& cause : error.causes) text += " / " + cause;
  return text;
}

TEST(ClientRequest, WritesTheExactHeadOfAGet) {
  ScriptedServer server([](const Received&, int) { return reply(200, "{}"); });
  Client client = make_client();
  auto answer = client.send(get(server.url("/tovra/admin/users?page=1")));
  ASSERT_TRUE(answer) << describe(answer.error());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body.view(), "{}");
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].head,
            "GET /tovra/admin/users?page=1 HTTP/1.1\r\n"
            "authorization: Bearer secret-token\r\n"
            "accept: */*\r\n"
            "host: 127.0.0.1:" +
                std::to_string(server.port()));
}

TEST(ClientRequest, WritesTheExactHeadAndBodyOfAPost) {
  ScriptedServer server([](const Received&, int) { return reply(201, "{}"); });
  Client client = make_client();
  Request request{"POST",
                  server.url("/tovra/admin/users"),
                  {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}},
                  std::string("{\"name\":\"\xC3\xA9\"}")};
  auto answer = client.send(request);
  ASSERT_TRUE(answer) << describe(answer.error());
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].head,
            "POST /tovra/admin/users HTTP/1.1\r\n"
            "authorization: Bearer t\r\n"
            "content-type: application/json\r\n"
            "accept: */*\r\n"
            "host: 127.0.0.1:" +
                std::to_string(server.port()) +
                "\r\n"
                "content-length: 13");
  EXPECT_EQ(received[0].body, "{\"name\":\"\xC3\xA9\"}");
  EXPECT_EQ(received[0].count("user-agent"), 0);
  EXPECT_EQ(received[0].count("accept-encoding"), 0);
}

TEST(ClientRequest, KeepsTheCallersAcceptAndDropsTheFragment) {
  ScriptedServer server([](const Received&, int) { return reply(200, "{}"); });
  Client client = make_client();
  auto answer = client.send(get(server.url("/a%20b/c d#frag"), {{"Accept", "application/json"}}));
  ASSERT_TRUE(answer) << describe(answer.error());
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].request_line(), "GET /a%20b/c%20d HTTP/1.1");
  EXPECT_EQ(received[0].count("accept"), 1);
  EXPECT_EQ(received[0].field("accept"), "application/json");
}

TEST(ClientRequest, ReturnsTheAnswersHeadersAndErrorStatuses) {
  ScriptedServer server([](const Received&, int) {
    return reply(404, "{\"error\":{\"message\":\"introuvable\"}}", "X-Trace: abc\r\n");
  });
  Client client = make_client();
  auto answer = client.send(get(server.url("/missing")));
  ASSERT_TRUE(answer) << describe(answer.error());
  EXPECT_EQ(answer->status, 404);
  ASSERT_FALSE(answer->headers.empty());
  EXPECT_EQ(answer->headers[0].name, "X-Trace");
  EXPECT_EQ(answer->headers[0].value, "abc");
}

TEST(ClientRequest, RejectsWhatCannotBeSentBeforeConnecting) {
  ScriptedServer server([](const Received&, int) { return reply(200, "{}"); });
  std::string base = server.url("");
  struct Case {
    const char* name;
    Request request;
    std::string text;
    std::string cause;
  } cases[] = {
      // "localhost:" reads as a scheme, as in any browser.
      {"no scheme", get("localhost:3000/tovra/admin"),
       "builder error for url (localhost:3000/tovra/admin)", "URL scheme is not allowed"},
      {"not a URL", get("http://exa mple/"), "builder error", "invalid URL"},
      {"relative", get("/tovra/admin/users"), "builder error", "relative URL without a base"},
      {"empty", get(""), "builder error", "relative URL without a base"},
      {"ftp", get("ftp://127.0.0.1/x"), "builder error for url (ftp://127.0.0.1/x)",
       "URL scheme is not allowed"},
      {"file", get("file:///etc/passwd"), "builder error for url (file:///etc/passwd)",
       "URL scheme is not allowed"},
      {"password hidden", get("ftp://admin:hunter2@127.0.0.1/"),
       "builder error for url (ftp://admin:***@127.0.0.1/)", "URL scheme is not allowed"},
      {"line feed in token", get(base + "/x", {{"Authorization", "Bearer abc\ndef"}}),
       "builder error for url (" + base + "/x)", "failed to parse header value"},
      {"DEL in value", get(base + "/x", {{"Authorization", "Bearer a\x7F"}}),
       "builder error for url (" + base + "/x)", "failed to parse header value"},
      {"space in name", get(base + "/x", {{"Bad Name", "v"}}),
       "builder error for url (" + base + "/x)", "invalid HTTP header name"},
      {"bad method", Request{"GE T", base + "/x", {}, std::nullopt},
       "builder error for url (" + base + "/x)", "invalid HTTP method"},
  };
  Client client = make_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = client.send(c.request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, c.text);
    EXPECT_EQ(answer.error().causes, std::vector<std::string>{c.cause});
    EXPECT_EQ(describe(answer.error()).find("abc"), std::string::npos);
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(ClientRequest, AcceptsTabsAndNonAsciiInHeaderValues) {
  ScriptedServer server([](const Received&, int) { return reply(200, "{}"); });
  Client client = make_client();
  auto answer = client.send(get(server.url("/"), {{"Authorization", "Bearer a\tb\xC3\xA9"}}));
  ASSERT_TRUE(answer) << describe(answer.error());
  EXPECT_EQ(server.received().at(0).field("authorization"), "Bearer a\tb\xC3\xA9");
}

TEST(ClientErrors, RefusedConnectionNamesTheSystemError) {
  testing::RefusingPort refusing;
  uint16_t port = refusing.port();
  Client client = make_client();
  std::string url = "http://admin:s3cret@127.0.0.1:" + std::to_string(port) + "/tovra/admin/users";
  auto answer = client.send(get(url));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "error sending request for url (http://admin:***@127.0.0.1:" +
                                     std::to_string(port) + "/tovra/admin/users)");
  EXPECT_EQ(answer.error().causes,
            (std::vector<std::string>{"client error (Connect)",
                                      "tcp connect error: Connection refused (os error 111)"}));
}

TEST(ClientErrors, UnknownHostIsADnsError) {
  Client client = make_client();
  auto answer = client.send(get("http://no-such-host.invalid/"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "error sending request for url (http://no-such-host.invalid/)");
  ASSERT_EQ(answer.error().causes.size(), 2u);
  EXPECT_EQ(answer.error().causes[0], "client error (Connect)");
  EXPECT_EQ(answer.error().causes[1].rfind("dns error: failed to lookup address information: ", 0),
            0u)
      << answer.error().causes[1];
}

TEST(ClientErrors, FaultsOfTheServer) {
  struct Case {
    const char* name;
    Reply script;
    std::string kind;  // start of the error text
    std::string cause;
  } cases[] = {
      {"closed before answering", Reply{"", Reply::After::Close}, "error sending request for url",
       "connection closed before message completed"},
      {"closed in the head", Reply{"HTTP/1.1 200 OK\r\nContent-", Reply::After::Close},
       "error sending request for url", "connection closed before message completed"},
      {"garbage", Reply{"hello\r\n\r\n", Reply::After::Close}, "error sending request for url",
       "invalid HTTP status line"},
      {"closed in the body",
       Reply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345", Reply::After::Close},
       "request or response body error for url", "connection closed before message completed"},
      {"bad chunk",
       Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n", Reply::After::Close},
       "request or response body error for url", "invalid chunk size line"},
      {"reset in the body",
       Reply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345", Reply::After::Reset},
       "request or response body error for url",
       "connection error: Connection reset by peer (os error 104)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](const Received&, int) { return c.script; });
    Client client = make_client();
    auto answer = client.send(get(server.url("/x")));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, c.kind + " (" + server.url("/x") + ")");
    EXPECT_EQ(answer.error().causes, std::vector<std::string>{c.cause});
  }
}

TEST(ClientErrors, ServerResettingWhileWeSendDoesNotKillTheProcess) {
  // The server answers at once and resets: our large body then meets a dead socket, which
  // raises SIGPIPE unless every send says otherwise.
  ScriptedServer::Options options;
  options.answer_without_reading = true;
  ScriptedServer server(
      [](const Received&, int) {
        Reply refused = reply(413, "too large");
        refused.after = Reply::After::Reset;
        return refused;
      },
      options);
  Client client = make_client();
  Request request{"POST", server.url("/upload"), {}, std::string(32 << 20, 'x')};
  auto answer = client.send(request);
  // Either the answer got in first or the send failed; the process is alive in both cases.
  if (!answer) {
    EXPECT_EQ(answer.error().text.rfind("error sending request for url", 0), 0u);
  }
}

TEST(ClientErrors, AServerThatNeverAnswersIsWaitedFor) {
  ScriptedServer server([](const Received&, int) { return Reply{"", Reply::After::Hold}; });
  Client client = make_client();
  std::atomic<bool> done{false};
  Expected<Response, Error> answer = unexpected(Error{});
  std::thread sender([&] {
    answer = client.send(get(server.url("/slow")));
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(done.load());  // no timeout of its own
  server.stop();
  sender.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().causes,
            std::vector<std::string>{"connection closed before message completed"});
}

TEST(ClientBodies, LargeBodiesArriveWhole) {
  constexpr size_t kSize = 48u << 20;
  std::string body(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) body[i] = static_cast<char>((i * 131) >> 7);
  struct Case {
    const char* name;
    std::string head;
    bool close;
  } cases[] = {
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n",
       false},
      {"until close", "HTTP/1.1 200 OK\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](const Received&, int) {
      return Reply{c.head + body, c.close ? Reply::After::Close : Reply::After::Keep};
    });
    Client client = make_client();
    auto answer = client.send(get(server.url("/big")));
    ASSERT_TRUE(answer) << describe(answer.error());
    ASSERT_EQ(answer->body.size(), kSize);
    EXPECT_TRUE(answer->body.view() == body);
    if (!c.close) {
      EXPECT_EQ(answer->body.capacity(), kSize);  // reserved once, never regrown
    }
  }
}

// A long body that arrives slowly: while nothing is there to read, the client makes its pages
// ready ahead of the data, which must change nothing of what arrives.
TEST(ClientBodies, SlowLongBodiesArriveWhole) {
  constexpr size_t kSize = 12u << 20;
  std::string body(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) body[i] = static_cast<char>((i * 131) >> 7);
  ScriptedServer server([&](const Received&, int) {
    Reply slow{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n" + body};
    slow.piece = 256 * 1024;
    return slow;
  });
  Client client = make_client();
  auto answer = client.send(get(server.url("/slow")));
  ASSERT_TRUE(answer) << describe(answer.error());
  ASSERT_EQ(answer->body.size(), kSize);
  EXPECT_TRUE(answer->body.view() == body);
}

// The process's resident memory, in bytes.
size_t resident_bytes() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  return read == 2 ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// A server that announces half a gigabyte and then sends nothing more: pages are made ready
// ahead of the data only a little way, so the wait does not take that memory.
TEST(ClientBodies, AnAnnouncedBodyThatDoesNotComeTakesNoMemory) {
  ScriptedServer server([](const Received&, int) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 536870912\r\n\r\n{\"a\":", Reply::After::Hold};
  });
  Client client = make_client();
  size_t before = resident_bytes();
  ASSERT_GT(before, 0u);
  Expected<Response, Error> answer = unexpected(Error{});
  std::thread sender([&] { answer = client.send(get(server.url("/never"))); });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  size_t during = resident_bytes();
  server.stop();
  sender.join();
  EXPECT_LT(during, before + (64u << 20));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().causes,
            std::vector<std::string>{"connection closed before message completed"});
}

TEST(ClientBodies, ChunkedBodiesAreJoined) {
  std::string expected;
  std::string wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 300; ++i) {
    std::string piece(static_cast<size_t>(1 + i * 97 % 70000), static_cast<char>('a' + i % 26));
    expected += piece;
    char size[32];
    snprintf(size, sizeof size, "%zx;n=%d\r\n", piece.size(), i);
    wire += size + piece + "\r\n";
  }
  wire += "0\r\nX-Checksum: none\r\n\r\n";
  ScriptedServer server([&](const Received&, int) { return Reply{wire}; });
  Client client = make_client();
  auto answer = client.send(get(server.url("/chunks")));
  ASSERT_TRUE(answer) << describe(answer.error());
  EXPECT_TRUE(answer->body.view() == expected);
}

TEST(ClientBodies, HeadAnswersHaveNoBody) {
  ScriptedServer server([](const Received&, int) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"};
  });
  Client client = make_client();
  auto answer = client.send(Request{"HEAD", server.url("/"), {}, std::nullopt});
  ASSERT_TRUE(answer) << describe(answer.error());
  EXPECT_TRUE(answer->body.empty());
}

// The server reads the second request of a kept connection and closes it without a word: the
// request did arrive, so whatever its method it is not sent again, and the command fails.
TEST(ClientConnections, AReusedConnectionThatFailsIsNotTriedAgain) {
  for (const char* method : {"GET", "HEAD", "DELETE", "POST"}) {
    SCOPED_TRACE(method);
    ScriptedServer server([](const Received&, int index) {
      // No body, so that the answer to HEAD leaves nothing behind on the connection.
      if (index == 0) return reply(200, "");
      if (index == 1) return Reply{"", Reply::After::Close};
      return reply(200, "{\"sent\":\"again\"}");
    });
    Client client = make_client();
    auto first = client.send(Request{method, server.url("/users/1"), {}, std::nullopt});
    ASSERT_TRUE(first) << describe(first.error());
    auto second = client.send(Request{method, server.url("/users/2"), {}, std::nullopt});
    ASSERT_FALSE(second) << second->body.view();
    EXPECT_EQ(second.error().text,
              "error sending request for url (" + server.url("/users/2") + ")");
    EXPECT_EQ(second.error().causes,
              std::vector<std::string>{"connection closed before message completed"});
    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].request_line(), std::string(method) + " /users/2 HTTP/1.1");
    EXPECT_EQ(server.connections(), 1);
  }
}

// What an idle connection may hold when it is taken up again: its end, or bytes nobody asked
// for. Either way it is set aside for a new one, and the request goes out once, and succeeds.
TEST(ClientConnections, AnIdleConnectionThatEndedOrSpokeIsNotReused) {
  const std::string answer = reply(200, "{}").bytes;
  Reply stray{answer + "HTTP/1.1 200 OK\r\n\r\n"};
  // The stray bytes come a millisecond after the answer: the answer has been read whole by
  // then, and they wait in the idle connection.
  stray.piece = answer.size();
  struct Case {
    const char* name;
    Reply first;
    int connections;
  } cases[] = {
      {"still open", Reply{answer}, 1},
      {"closed while idle", Reply{answer, Reply::After::Close}, 2},
      {"reset while idle", Reply{answer, Reply::After::Reset}, 2},
      {"stray bytes while idle", stray, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&c](const Received&, int index) {
      if (index == 0) return c.first;
      return reply(200, "{\"second\":true}");
    });
    Client client = make_client();
    auto first = client.send(get(server.url("/a")));
    ASSERT_TRUE(first) << describe(first.error());
    // Long enough for what the server sends after its answer to be there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto second = client.send(get(server.url("/b")));
    ASSERT_TRUE(second) << describe(second.error());
    EXPECT_EQ(second->body.view(), "{\"second\":true}");
    EXPECT_EQ(server.received().size(), 2u);
    EXPECT_EQ(server.connections(), c.connections);
  }
}

TEST(ClientConnections, BothAddressFamiliesWork) {
  ScriptedServer::Options v6;
  v6.ipv6 = true;
  ScriptedServer server6([](const Received&, int) { return reply(200, "six"); }, v6);
  if (!server6.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  ScriptedServer server4([](const Received&, int) { return reply(200, "four"); });
  Client client = make_client();
  auto six = client.send(get(server6.url("/")));
  ASSERT_TRUE(six) << describe(six.error());
  EXPECT_EQ(six->body.view(), "six");
  // localhost names both families; whichever is tried first, the one listening answers.
  auto four = client.send(get("http://localhost:" + std::to_string(server4.port()) + "/"));
  ASSERT_TRUE(four) << describe(four.error());
  EXPECT_EQ(four->body.view(), "four");
}

}  // namespace
}  // namespace tovra::http
