// The client over plain HTTP/1.1 against scripted servers on loopback: request bytes, errors,
// bodies, redirects, connection reuse and faults.
#include "http/client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <thread>

#include "http/body_sink.h"
#include "support/case_table.h"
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

// The request as it leaves, byte for byte: the caller's fields in lower case and in their order,
// then accept (unless the caller gave one) and host, then the length of a body; no user-agent,
// no accept-encoding; the path percent-encoded where the URL parser says so, the fragment gone.
struct HeadCase {
  const char* name;
  Request request;   // "{base}" in its URL stands for the server's base URL
  std::string head;  // "{port}" stands for the server's port
  std::string body;
};
void PrintTo(const HeadCase& c, std::ostream* out) { *out << c.name; }

const HeadCase kHeadCases[] = {
    {"a GET", get("{base}/tovra/admin/users?page=1"),
     "GET /tovra/admin/users?page=1 HTTP/1.1\r\n"
     "authorization: Bearer secret-token\r\n"
     "accept: */*\r\n"
     "host: 127.0.0.1:{port}",
     ""},
    {"a POST with its body",
     Request{"POST",
             "{base}/tovra/admin/users",
             {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}},
             std::string("{\"name\":\"\xC3\xA9\"}")},
     "POST /tovra/admin/users HTTP/1.1\r\n"
     "authorization: Bearer t\r\n"
     "content-type: application/json\r\n"
     "accept: */*\r\n"
     "host: 127.0.0.1:{port}\r\n"
     "content-length: 13",
     "{\"name\":\"\xC3\xA9\"}"},
    {"the caller's accept, the fragment dropped",
     get("{base}/a%20b/c d#frag", {{"Accept", "application/json"}}),
     "GET /a%20b/c%20d HTTP/1.1\r\n"
     "accept: application/json\r\n"
     "host: 127.0.0.1:{port}",
     ""},
    {"tabs and non-ASCII bytes in a value",
     get("{base}/", {{"Authorization", "Bearer a\tb\xC3\xA9"}}),
     "GET / HTTP/1.1\r\n"
     "authorization: Bearer a\tb\xC3\xA9\r\n"
     "accept: */*\r\n"
     "host: 127.0.0.1:{port}",
     ""},
};

class ClientRequestHeads : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ClientRequestHeads, AreWrittenExactly) {
  const HeadCase& c = GetParam();
  ScriptedServer server([](const Received&, int) { return reply(200, "{}"); });
  Request request = c.request;
  request.url.replace(request.url.find("{base}"), 6, server.url());
  std::string head = c.head;
  head.replace(head.find("{port}"), 6, std::to_string(server.port()));
  Client client = make_client();
  auto answer = client.send(request);
  ASSERT_TRUE(answer) << describe(answer.error());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body.view(), "{}");
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].head, head);
  EXPECT_EQ(received[0].body, c.body);
}

INSTANTIATE_TEST_SUITE_P(, ClientRequestHeads, ::testing::ValuesIn(kHeadCases), testing::RowName());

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
      {"port out of range", get("http://127.0.0.1:99999/"), "builder error", "invalid port number"},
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

// Bodies framed every way an answer can frame them arrive whole, however large or slow; a body
// of known length is reserved once and never regrown.
enum class Framing {
  ContentLength,
  UntilClose,
  Chunked,  // chunks of many sizes, with extensions, then a trailer field
  Head,     // the answer to HEAD, which announces a length and has no body
};
struct BodyCase {
  const char* name;
  Framing framing;
  size_t size;
  size_t piece;  // the server sends this much a millisecond apart; 0: all at once
};
void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name; }

const BodyCase kBodyCases[] = {
    {"a large body of announced length", Framing::ContentLength, 48u << 20, 0},
    {"a large body until the connection ends", Framing::UntilClose, 48u << 20, 0},
    // While nothing is there to read, the client makes its pages ready ahead of the data, which
    // must change nothing of what arrives.
    {"a long body arriving slowly", Framing::ContentLength, 12u << 20, 256 * 1024},
    {"300 chunks", Framing::Chunked, 300, 0},
    {"none for HEAD", Framing::Head, 1000, 0},
};

class ClientBodyFramings : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ClientBodyFramings, ArriveWhole) {
  const BodyCase& c = GetParam();
  std::string body;
  Reply answer{"HTTP/1.1 200 OK\r\n"};
  answer.piece = c.piece;
  switch (c.framing) {
    case Framing::ContentLength:
    case Framing::UntilClose:
      body.resize(c.size);
      for (size_t i = 0; i < c.size; ++i) body[i] = static_cast<char>((i * 131) >> 7);
      if (c.framing == Framing::ContentLength) {
        answer.bytes += "Content-Length: " + std::to_string(c.size) + "\r\n";
      } else {
        answer.after = Reply::After::Close;
      }
      answer.bytes += "\r\n" + body;
      break;
    case Framing::Chunked:
      answer.bytes += "Transfer-Encoding: chunked\r\n\r\n";
      for (size_t i = 0; i < c.size; ++i) {
        std::string piece(1 + i * 97 % 70000, static_cast<char>('a' + i % 26));
        body += piece;
        char size[32];
        snprintf(size, sizeof size, "%zx;n=%zu\r\n", piece.size(), i);
        answer.bytes += size + piece + "\r\n";
      }
      answer.bytes += "0\r\nX-Checksum: none\r\n\r\n";
      break;
    case Framing::Head:
      answer.bytes += "Content-Length: " + std::to_string(c.size) + "\r\n\r\n";
      break;
  }
  ScriptedServer server([&](const Received&, int) { return answer; });
  Client client = make_client();
  auto received = client.send(
      Request{c.framing == Framing::Head ? "HEAD" : "GET", server.url("/body"), {}, std::nullopt});
  ASSERT_TRUE(received) << describe(received.error());
  ASSERT_EQ(received->body.size(), body.size());
  EXPECT_TRUE(received->body.view() == body);
  if (c.framing == Framing::ContentLength) {
    EXPECT_EQ(received->body.capacity(), c.size);  // reserved once, never regrown
  }
}

INSTANTIATE_TEST_SUITE_P(, ClientBodyFramings, ::testing::ValuesIn(kBodyCases), testing::RowName());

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

// Takes bodies in pieces of at most `most` bytes, and notes where each answer began.
class RecordingSink final : public BodySink {
 public:
  explicit RecordingSink(size_t most) : buffer_(most) {}
  void begin(uint16_t status) override {
    begins.push_back(status);
    body.clear();
  }
  std::span<char> room() override { return buffer_; }
  void commit(size_t count) override {
    body.append(buffer_.data(), count);
    ++pieces;
  }
  std::vector<uint16_t> begins;
  std::string body;
  size_t pieces = 0;

 private:
  std::vector<char> buffer_;
};

TEST(ClientBodies, ASinkTakesEachBodyAsItArrives) {
  std::string body(3u << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) >> 7);
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < body.size(); at += 70001) {
    std::string piece = body.substr(at, 70001);
    char size[32];
    snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"content-length", Reply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\n\r\n" + body}},
      {"chunked", Reply{chunked}},
      {"until close", Reply{"HTTP/1.1 200 OK\r\n\r\n" + body, Reply::After::Close}},
      {"slowly",
       [&] {
         Reply slow{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body};
         slow.piece = 512 * 1024;
         return slow;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](const Received&, int) { return c.reply; });
    Client client = make_client();
    RecordingSink sink(100000);
    Request request = get(server.url("/big"));
    request.body_sink = &sink;
    auto answer = client.send(request);
    ASSERT_TRUE(answer) << describe(answer.error());
    EXPECT_EQ(sink.begins, std::vector<uint16_t>{200});
    EXPECT_TRUE(sink.body == body);
    EXPECT_GT(sink.pieces, body.size() / 100000);
    EXPECT_TRUE(answer->body.empty());
  }
}

TEST(ClientBodies, ASinkBeginsAgainAtEachRedirect) {
  ScriptedServer server([](const Received& request, int) {
    if (request.request_line() == "GET /old HTTP/1.1") {
      return reply(302, "<a href=/new>moved</a>", "Location: /new\r\n");
    }
    return reply(200, "{\"here\":true}");
  });
  Client client = make_client();
  RecordingSink sink(7);
  Request request = get(server.url("/old"));
  request.body_sink = &sink;
  auto answer = client.send(request);
  ASSERT_TRUE(answer) << describe(answer.error());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(sink.begins, (std::vector<uint16_t>{302, 200}));
  EXPECT_EQ(sink.body, "{\"here\":true}");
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
  v6.listen = testing::Listen::V6;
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
