// tovra-sandbox as an HTTP peer, driven byte by byte from raw sockets on 127.0.0.1: its port is
// its own, its framing is that of HTTP/1.1 (keep-alive, pipelining, requests without a body),
// and neither slow nor flooding clients can hold up others or make it grow.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "sandbox_server.h"
#include "support/process.h"
#include "support/raw_http.h"

namespace tovra::testing {
namespace {

using raw::Connection;
using std::chrono::milliseconds;

constexpr const char* kToken = "http-sandbox-token";
const std::string kAuthorization = std::string("Authorization: Bearer ") + kToken;

SandboxServer::Options sandbox_options() { return {.env = {{"TOVRA_ADMIN_TOKEN", kToken}}}; }

// The authorization header is put before the caller's headers. Tests that need a request without
// the token call raw::request directly.
std::string authorized(std::string_view method, std::string_view target,
                       std::vector<std::string> headers = {}) {
  headers.insert(headers.begin(), kAuthorization);
  return raw::request(method, target, headers);
}

// A field of /proc/PID/status in kB ("VmHWM", "VmRSS"), or -1.
long status_kb(pid_t pid, const std::string& field) {
  // The colon is part of the match, so a field name that merely begins another one does not match
  // it. For "VmHWM:    5120 kB" the number is read after 6 characters; stol skips the blanks and
  // stops at the unit, giving 5120.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// One authorized GET on a fresh connection: its status, or 0 when no answer came in time.
int fresh_request_status(int port, milliseconds limit = milliseconds(5000)) {
  // The limit is passed to the connection, the sending and the reading in turn. Returning 0 lets
  // callers compare with 200 directly, since no HTTP status is 0.
  Connection connection(port, limit);
  if (!connection.send(authorized("GET", "/tovra/admin/users"), limit)) return 0;
  auto response = connection.read_response(false, limit);
  return response ? response->status : 0;
}

TEST(SandboxHttp, APortAlreadyInUseIsAnError) {
  SandboxServer first(sandbox_options());
  ASSERT_TRUE(first.started());
  RunOptions options;
  options.program = tovra_sandbox_path();
  options.args = {"--port", std::to_string(first.port()), "--token", "t", "--quiet"};
  // A second instance that wrongly managed to share the port would serve for ever; the short
  // timeout turns that into a failure of the test.
  options.timeout = std::chrono::seconds(5);
  RunResult second = run(options);
  EXPECT_FALSE(second.timed_out) << "the second instance went on serving the same port";
  EXPECT_EQ(second.status, 1);
  // Scripts take the first line of standard output as the port: none may be printed.
  EXPECT_EQ(second.out, "");
  EXPECT_NE(second.err.find("127.0.0.1:" + std::to_string(first.port())), std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find("adresse déjà utilisée"), std::string::npos) << second.err;
  // The failed start must not have disturbed the instance that owns the port.
  EXPECT_EQ(fresh_request_status(first.port()), 200);
}

TEST(SandboxHttp, AnswersPipelinedRequestsInOrder) {
  SandboxServer server(sandbox_options());
  ASSERT_TRUE(server.started());
  struct Expected {
    int status;
    const char* fragment;
  };
  struct Case {
    const char* name;
    std::string requests;
    std::vector<Expected> answers;
  };
  const std::string body = R"({"name":"pipelined"})";
  const Case cases[] = {
      {.name = "three reads, the last without the token",
       .requests = authorized("GET", "/tovra/admin/users?limit=1") +
                   authorized("GET", "/tovra/admin/tools") +
                   raw::request("GET", "/tovra/admin/tools"),
       .answers = {{200, "\"users\""}, {200, "web_search"}, {401, "jeton d'administration"}}},
      {.name = "a creation with its body, then the read that shows it",
       .requests = authorized("POST", "/tovra/admin/users",
                              {"Content-Type: application/json",
                               "Content-Length: " + std::to_string(body.size())}) +
                   body + authorized("GET", "/tovra/admin/users"),
       .answers = {{201, "\"api_key\""}, {200, "pipelined"}}},
      {.name = "a POST without framing takes no bytes of the next request",
       .requests = authorized("POST", "/tovra/admin/data/cleanup") +
                   authorized("GET", "/tovra/admin/tools"),
       .answers = {{200, "sessions_removed"}, {200, "web_search"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection(server.port());
    ASSERT_TRUE(connection.send(c.requests));
    for (const Expected& expected : c.answers) {
      auto response = connection.read_response();
      ASSERT_TRUE(response.has_value()) << "an answer is missing";
      EXPECT_EQ(response->status, expected.status) << response->body;
      EXPECT_NE(response->body.find(expected.fragment), std::string::npos) << response->body;
    }
  }
}

TEST(SandboxHttp, ARequestWithoutFramingHasAnEmptyBody) {
  SandboxServer server(sandbox_options());
  ASSERT_TRUE(server.started());
  struct Case {
    const char* target;
    int status;
    const char* fragment;
  };
  const Case cases[] = {
      // The empty body is taken as the empty object, as for any POST without data.
      {.target = "/tovra/admin/backends/ollama-local/refresh",
       .status = 200,
       .fragment = "ollama-local"},
      {.target = "/tovra/admin/users", .status = 400, .fragment = "le champ name est requis"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Connection connection(server.port());
    ASSERT_TRUE(connection.send(authorized("POST", c.target, {"Content-Type: application/json"})));
    auto response = connection.read_response();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, c.status);
    EXPECT_NE(response->body.find(c.fragment), std::string::npos) << response->body;
  }
}

TEST(SandboxHttp, BehavesAsAKeepAlivePeer) {
  SandboxServer server(sandbox_options());
  ASSERT_TRUE(server.started());
  Connection probe(server.port());
  ASSERT_TRUE(probe.send(authorized("GET", "/tovra/admin/tools")));
  auto tools = probe.read_response();
  ASSERT_TRUE(tools.has_value());
  const std::string tools_length = std::to_string(tools->body.size());

  struct Case {
    const char* name;
    std::string request;
    bool to_head;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;  // expected, besides its length
    bool closes;
  };
  const std::string chunked = "11\r\n{\"name\":\"chunked\"\r\n1\r\n}\r\n0\r\n\r\n";
  std::string oversized_chunks;
  for (int i = 0; i < 17; ++i) oversized_chunks += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  oversized_chunks += "0\r\n\r\n";
  const Case cases[] = {
      {.name = "a read",
       .request = authorized("GET", "/tovra/admin/tools"),
       .to_head = false,
       .status = 200,
       .headers = {{"content-type", "application/json"}},
       .closes = false},
      {.name = "HEAD: the length of the GET, no body",
       .request = authorized("HEAD", "/tovra/admin/tools"),
       .to_head = true,
       .status = 200,
       .headers = {{"content-length", tools_length}},
       .closes = false},
      {.name = "no token",
       .request = raw::request("GET", "/tovra/admin/tools"),
       .to_head = false,
       .status = 401,
       .headers = {{"www-authenticate", "Bearer"}},
       .closes = false},
      {.name = "a method the path does not take",
       .request = authorized("PUT", "/tovra/admin/users"),
       .to_head = false,
       .status = 405,
       .headers = {{"allow", "GET, HEAD, POST"}},
       .closes = false},
      {.name = "another",
       .request = authorized("GET", "/tovra/admin/audit-mode/x"),
       .to_head = false,
       .status = 404,
       .headers = {},
       .closes = false},
      {.name = "a method on a path with several",
       .request = authorized("PATCH", "/tovra/admin/audit-mode", {"Content-Length: 0"}),
       .to_head = false,
       .status = 405,
       .headers = {{"allow", "GET, HEAD, POST, DELETE"}},
       .closes = false},
      {.name = "outside the prefix",
       .request = raw::request("GET", "/"),
       .to_head = false,
       .status = 404,
       .headers = {},
       .closes = false},
      {.name = "a chunked body",
       .request = authorized("POST", "/tovra/admin/users",
                             {"Content-Type: application/json", "Transfer-Encoding: chunked"}) +
                  chunked,
       .to_head = false,
       .status = 201,
       .headers = {},
       .closes = false},
      {.name = "a chunked body over the limit, read to its end",
       .request = authorized("POST", "/tovra/admin/users",
                             {"Content-Type: application/json", "Transfer-Encoding: chunked"}) +
                  oversized_chunks,
       .to_head = false,
       .status = 413,
       .headers = {},
       .closes = false},
      {.name = "Connection: close",
       .request = authorized("GET", "/tovra/admin/tools", {"Connection: close"}),
       .to_head = false,
       .status = 200,
       .headers = {},
       .closes = true},
      {.name = "HTTP/1.0 without keep-alive",
       .request = "GET /tovra/admin/tools HTTP/1.0\r\n" + kAuthorization + "\r\n\r\n",
       .to_head = false,
       .status = 200,
       .headers = {},
       .closes = true},
      // The body is never read: the connection cannot go on.
      {.name = "a body over the limit",
       .request = authorized("POST", "/tovra/admin/users",
                             {"Content-Type: application/json", "Content-Length: 2000000"}),
       .to_head = false,
       .status = 413,
       .headers = {},
       .closes = true},
      {.name = "a body announced without the token",
       .request = raw::request(
           "POST", "/tovra/admin/users",
           {"Content-Type: application/json", "Content-Length: 1000000", "Expect: 100-continue"}),
       .to_head = false,
       .status = 401,
       .headers = {},
       .closes = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection(server.port());
    ASSERT_TRUE(connection.send(c.request));
    auto response = connection.read_response(c.to_head);
    ASSERT_TRUE(response.has_value()) << "no answer with a Content-Length";
    EXPECT_EQ(response->status, c.status) << response->body;
    EXPECT_TRUE(response->header("content-length").has_value());
    for (const auto& [name, value] : c.headers) EXPECT_EQ(response->header(name), value) << name;
    if (!c.to_head && c.status >= 400) {
      EXPECT_EQ(response->body.rfind("{\"error\":{\"message\":", 0), 0u) << response->body;
    }
    if (c.closes) {
      EXPECT_TRUE(connection.closed_by_peer());
    } else {
      // The same connection serves the next request, which also shows that nothing more came
      // after the answer.
      ASSERT_TRUE(connection.send(authorized("GET", "/tovra/admin/users")));
      auto next = connection.read_response();
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(next->status, 200);
      EXPECT_EQ(next->body.rfind("{\"limit\":", 0), 0u) << next->body;
    }
  }
}

// A head that two readers could read two ways is refused with 400 and its connection closed:
// a NUL byte that a reader of C strings would cut a field at, Content-Length fields that differ,
// or one beside Transfer-Encoding (RFC 9112, section 6.3). What is merely repeated is not.
TEST(SandboxHttp, RefusesHeadsThatReadTwoWays) {
  SandboxServer server(sandbox_options());
  ASSERT_TRUE(server.started());
  const std::string body = R"({"name":"framing"})";
  const std::string length = "Content-Length: " + std::to_string(body.size());
  const std::string chunked = "12\r\n" + body + "\r\n0\r\n\r\n";
  auto post = [&](std::vector<std::string> headers, const std::string& content) {
    headers.insert(headers.begin(), "Content-Type: application/json");
    return authorized("POST", "/tovra/admin/users", headers) + content;
  };
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"a NUL byte after the token",
       raw::request("GET", "/tovra/admin/users",
                    {std::string("Authorization: Bearer ") + kToken + std::string("\0x", 2)}),
       400},
      {"a NUL byte in another field",
       authorized("GET", "/tovra/admin/users", {std::string("X-Note: a\0b", 11)}), 400},
      {"two equal lengths", post({length, length}, body), 201},
      {"two different lengths", post({length, "Content-Length: 3"}, body), 400},
      {"the shorter length first", post({"Content-Length: 3", length}, body), 400},
      {"a list of lengths", post({length + ", " + std::to_string(body.size())}, body), 400},
      {"a length and chunked", post({length, "Transfer-Encoding: chunked"}, chunked), 400},
      {"chunked and a length", post({"Transfer-Encoding: chunked", length}, chunked), 400},
      {"lines ended by LF alone",
       "GET /tovra/admin/users HTTP/1.1\nHost: x\n" + kAuthorization + "\nX-Empty:\n\n", 200},
      {"blanks after a value", authorized("GET", "/tovra/admin/users", {"X-Note: a  "}), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection(server.port());
    ASSERT_TRUE(connection.send(c.request));
    auto response = connection.read_response(false);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, c.status) << response->body;
    if (c.status == 400) {
      EXPECT_TRUE(connection.closed_by_peer());
    }
  }
}

TEST(SandboxHttp, SlowClientsDelayNobody) {
  struct Case {
    const char* name;
    std::string sent;  // by each of the slow connections, which then say nothing more
  };
  std::string unread;
  for (int i = 0; i < 50; ++i) unread += authorized("GET", "/tovra/admin/sessions");
  const Case cases[] = {
      {.name = "silent connections", .sent = ""},
      {.name = "half a request line", .sent = "GET /tovra/adm"},
      {.name = "a head without its end",
       .sent = "GET /tovra/admin/users HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
      {.name = "a body announced, not sent",
       .sent = authorized("POST", "/tovra/admin/users",
                          {"Content-Type: application/json", "Content-Length: 1000"}) +
               "{"},
      {.name = "answers never read", .sent = unread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SandboxServer server(sandbox_options());
    ASSERT_TRUE(server.started());
    std::vector<Connection> slow;
    for (int i = 0; i < 100; ++i) {
      slow.emplace_back(server.port());
      ASSERT_TRUE(slow.back().ok());
      if (!c.sent.empty()) {
        ASSERT_TRUE(slow.back().send(c.sent));
      }
    }
    // Answered at once, not once the slow ones have timed out (after 5 s of silence): the bound
    // is only there to tell the two apart on a loaded machine.
    EXPECT_EQ(fresh_request_status(server.port(), milliseconds(3000)), 200);
  }
}

TEST(SandboxHttp, IdleConnectionsAreClosedInTheEnd) {
  SandboxServer server(sandbox_options());
  ASSERT_TRUE(server.started());
  // Three ways of being idle: nothing sent, a head left unfinished, and a keep-alive connection
  // already served. The answer to the last one is read first, so that only its silence afterwards
  // is tested.
  Connection silent(server.port());
  Connection partial(server.port());
  Connection served(server.port());
  ASSERT_TRUE(partial.send("GET /tovra/admin/users HTTP/1.1\r\n"));
  ASSERT_TRUE(served.send(authorized("GET", "/tovra/admin/tools")));
  ASSERT_TRUE(served.read_response().has_value());
  // The three wait together: the bound is the server's idle time, plus a margin.
  EXPECT_TRUE(silent.closed_by_peer(milliseconds(20000)));
  EXPECT_TRUE(partial.closed_by_peer(milliseconds(5000)));
  EXPECT_TRUE(served.closed_by_peer(milliseconds(5000)));
}

TEST(SandboxHttp, FloodsFromAClientWithoutTheTokenTakeBoundedMemory) {
  struct Case {
    const char* name;
    std::string prefix;
    std::string filler;  // repeated after the prefix
  };
  const std::string line = "GET /tovra/admin/users HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const Case cases[] = {
      {.name = "endless headers",
       .prefix = line,
       .filler = "X-Flood: " + std::string(60, 'f') + "\r\n"},
      {.name = "endless tiny headers", .prefix = line, .filler = "a:\r\n"},
      {.name = "one endless header",
       .prefix = line + "X-Flood: ",
       .filler = std::string(1024, 'f')},
      {.name = "an endless request target",
       .prefix = "GET /tovra/admin/",
       .filler = std::string(1024, 't')},
      {.name = "an endless body",
       .prefix = raw::request("POST", "/tovra/admin/users",
                              {"Content-Type: application/json", "Content-Length: 1000000000"}),
       .filler = std::string(1024, 'b')},
      {.name = "an endless chunked body",
       .prefix = raw::request("POST", "/tovra/admin/users",
                              {"Content-Type: application/json", "Transfer-Encoding: chunked"}),
       .filler = "400\r\n" + std::string(1024, 'b') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SandboxServer server(sandbox_options());
    ASSERT_TRUE(server.started());
    ASSERT_EQ(fresh_request_status(server.port()), 200);
    long before = status_kb(server.pid(), "VmHWM");
    ASSERT_GT(before, 0);
    {
      Connection flood(server.port());
      ASSERT_TRUE(flood.ok());
      flood.flood(c.prefix, c.filler, size_t{256} << 20, milliseconds(8000));
    }
    EXPECT_EQ(fresh_request_status(server.port()), 200);
    long after = status_kb(server.pid(), "VmHWM");
    EXPECT_LT(after - before, 16 * 1024)
        << "peak resident memory grew from " << before << " kB to " << after << " kB";
  }
}

}  // namespace
}  // namespace tovra::testing
