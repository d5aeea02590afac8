// Redirects: the policy as a table, then chains, loops, credentials and connection reuse against
// scripted servers.
#include "http/redirect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "http/client.h"
#include "support/certificates.h"
#include "support/scripted_server.h"

namespace tovra::http {
namespace {

using testing::Received;
using testing::Reply;
using testing::reply;
using testing::ScriptedServer;

// Calls plan_redirect() directly, without a server. The rows are filled by position, so the order
// of the members of Case matters: a trailing "false, true" means the body stays and the
// credentials go, and a row that stops early takes the defaults below.
TEST(RedirectPolicy, Table) {
  struct Case {
    const char* name;
    uint16_t status;
    std::string method;
    // Without a value here the answer carries no Location header at all, which differs from an
    // empty one.
    std::optional<std::string> location;
    // Expected: nothing (final answer) or the next URL, method, and the two drops.
    std::optional<std::string> next;
    std::string next_method = "";
    bool drop_body = false;
    bool drop_credentials = false;
    // Relative references resolve against this URL: "x" replaces the last path segment and gives
    // /tovra/admin/x, while "?page=2" keeps the whole path and replaces the query. Rows that start
    // from https override it.
    const char* from = "http://api.example:8080/tovra/admin/users?page=1";
  } cases[] = {
      {"301 GET", 301, "GET", "/other", "http://api.example:8080/other", "GET"},
      {"301 POST becomes GET", 301, "POST", "/other", "http://api.example:8080/other", "GET", true},
      {"302 POST becomes GET", 302, "POST", "/other", "http://api.example:8080/other", "GET", true},
      {"302 PATCH kept with body", 302, "PATCH", "/other", "http://api.example:8080/other",
       "PATCH"},
      {"302 DELETE kept", 302, "DELETE", "x", "http://api.example:8080/tovra/admin/x", "DELETE"},
      {"303 PATCH becomes GET", 303, "PATCH", "/o", "http://api.example:8080/o", "GET", true},
      {"303 DELETE becomes GET", 303, "DELETE", "/o", "http://api.example:8080/o", "GET", true},
      {"303 HEAD stays", 303, "HEAD", "/o", "http://api.example:8080/o", "HEAD"},
      {"307 POST kept", 307, "POST", "/o", "http://api.example:8080/o", "POST"},
      {"308 PATCH kept", 308, "PATCH", "/o", "http://api.example:8080/o", "PATCH"},
      {"query-only reference", 302, "GET", "?page=2",
       "http://api.example:8080/tovra/admin/users?page=2", "GET"},
      {"same host, explicit same port", 302, "GET", "http://API.example:8080/x",
       "http://api.example:8080/x", "GET"},
      {"other port", 302, "GET", "http://api.example:9090/x", "http://api.example:9090/x", "GET",
       false, true},
      {"default port differs", 302, "GET", "http://api.example/x", "http://api.example/x", "GET",
       false, true},
      {"other host", 307, "POST", "//evil.example:8080/x", "http://evil.example:8080/x", "POST",
       false, true},
      {"to https, same host and port", 301, "GET", "https://api.example:8080/",
       "https://api.example:8080/", "GET", false, true},
      {"https to http, same host and port", 302, "GET", "http://api.example:8443/x",
       "http://api.example:8443/x", "GET", false, true, "https://api.example:8443/tovra/admin"},
      {"https to http, default ports", 302, "GET", "http://api.example/x", "http://api.example/x",
       "GET", false, true, "https://api.example/tovra/admin"},
      {"https to https, same host and port", 307, "DELETE", "/x", "https://api.example:8443/x",
       "DELETE", false, false, "https://api.example:8443/tovra/admin"},
      {"https, explicit default port", 308, "GET", "https://api.example:443/x",
       "https://api.example/x", "GET", false, false, "https://api.example/tovra/admin"},
      {"300 is final", 300, "GET", "/o", std::nullopt},
      {"304 is final", 304, "GET", "/o", std::nullopt},
      {"no location", 302, "GET", std::nullopt, std::nullopt},
      {"location not UTF-8", 302, "GET", "/caf\xE9", std::nullopt},
      {"location does not resolve", 302, "GET", "http://[::1/", std::nullopt},
      {"other scheme is final", 302, "GET", "ftp://files.example/x", std::nullopt},
      {"mailto is final", 301, "GET", "mailto:admin@example.org", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto current = url::parse(c.from);
    ASSERT_TRUE(current);
    // An unrelated header comes first, so Location has to be found by its name and not by its
    // position.
    std::vector<Header> headers = {{"Content-Type", "text/html"}};
    if (c.location) headers.push_back({"Location", *c.location});
    auto step = plan_redirect(*current, c.method, c.status, headers);
    // Must be an ASSERT: the lines below dereference c.next, which holds a value exactly when step
    // does once this has passed.
    ASSERT_EQ(step.has_value(), c.next.has_value());
    if (!step) continue;
    // Compares the serialized URL, so normalization shows as well: "API.example" comes back in
    // lower case and ":443" vanishes from an https URL. That is why the explicit default port row
    // counts as the same origin and keeps its credentials.
    EXPECT_EQ(step->url.href(), *c.next);
    EXPECT_EQ(step->method, c.next_method);
    EXPECT_EQ(step->drop_body, c.drop_body);
    EXPECT_EQ(step->drop_credentials, c.drop_credentials);
  }
}

// Seven fields go in, with names in mixed case ("Cookie" next to "cookie2"), so removal has to
// ignore case. With both drops set, five credential fields and the content-type disappear and
// accept alone is left.
TEST(RedirectPolicy, AdjustingFieldsRemovesCredentialsAndStaleContentType) {
  std::vector<Header> fields = {{"authorization", "Bearer t"},
                                {"Cookie", "a=b"},
                                {"cookie2", "x"},
                                {"proxy-authorization", "p"},
                                {"www-authenticate", "w"},
                                {"content-type", "application/json"},
                                {"accept", "*/*"}};
  // The two flags are drop_body and drop_credentials, in that order.
  RedirectStep both{*url::parse("http://x/"), "GET", true, true};
  // Works on a copy because adjust_fields() edits the vector in place, and `fields` is needed
  // untouched for the second half.
  std::vector<Header> adjusted = fields;
  adjust_fields(both, adjusted);
  ASSERT_EQ(adjusted.size(), 1u);
  EXPECT_EQ(adjusted[0].name, "accept");

  // With neither flag set the list must keep its length, whatever the method is.
  RedirectStep neither{*url::parse("http://x/"), "POST", false, false};
  adjusted = fields;
  adjust_fields(neither, adjusted);
  EXPECT_EQ(adjusted.size(), fields.size());
}

Client make_client() {
  auto client = Client::build(Environment());
  // `*client` is an lvalue inside the result object, so the client has to be moved out explicitly.
  return std::move(*client);
}

// Builds a request with two credentials, a token and a cookie, so that a test can tell whether
// they survived a hop. A content-type is added only together with a body.
Request authorized(std::string method, std::string url,
                   std::optional<std::string> body = std::nullopt) {
  std::vector<Header> headers = {{"Authorization", "Bearer secret-token"}, {"Cookie", "session=1"}};
  if (body) headers.push_back({"Content-Type", "application/json"});
  return Request{std::move(method), std::move(url), std::move(headers), std::move(body)};
}

// Redirects `hops` times along /hop/N, then answers 200.
ScriptedServer::Script chain(int hops) {
  // `hops` is captured by value because the returned script is run after chain() has ended.
  return [hops](const Received& request, int) {
    std::string line = request.request_line();
    int n = 0;
    // Skips the five characters of "/hop/"; std::stoi then stops at the blank after the number, so
    // "GET /hop/3 HTTP/1.1" gives 3. A path without "/hop/" counts as 0.
    if (line.find("/hop/") != std::string::npos) n = std::stoi(line.substr(line.find("/hop/") + 5));
    if (n >= hops) return reply(200, "{\"done\":" + std::to_string(n) + "}");
    return reply(302, "", "Location: /hop/" + std::to_string(n + 1) + "\r\n");
  };
}

// The limit itself is still allowed: /hop/0 to /hop/9 answer with ten redirects and /hop/10
// answers 200, which makes eleven requests.
TEST(Redirects, TenAreFollowed) {
  ScriptedServer server(chain(10));
  Client client = make_client();
  auto answer = client.send(authorized("GET", server.url("/hop/0")));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body.view(), "{\"done\":10}");
  EXPECT_EQ(server.received().size(), 11u);
  EXPECT_EQ(server.connections(), 1);  // every hop reused the one connection
}

// One hop more than the limit. /hop/10 is still requested and answers with the eleventh redirect,
// which is refused before /hop/11 is asked for, so the server again sees eleven requests.
TEST(Redirects, TheEleventhFails) {
  ScriptedServer server(chain(11));
  Client client = make_client();
  auto answer = client.send(authorized("GET", server.url("/hop/0")));
  ASSERT_FALSE(answer);
  // The error names the URL whose answer was the redirect too many, not the URL it pointed to nor
  // the one the caller asked for.
  EXPECT_EQ(answer.error().text,
            "error following redirect for url (" + server.url("/hop/10") + ")");
  EXPECT_EQ(answer.error().causes, std::vector<std::string>{"too many redirects"});
  EXPECT_EQ(server.received().size(), 11u);
}

TEST(Redirects, ALoopBetweenTwoPortsEnds) {
  // Each server has to name the other's port, but a port is known only once its server exists. The
  // scripts therefore hold a reference to this array and read it when a request arrives.
  uint16_t ports[2] = {0, 0};
  auto bounce = [&ports](int to) {
    // `to` is copied since it is a parameter of bounce() and gone by the time the script runs;
    // `ports` has to stay a reference to see the values filled in below.
    return [&ports, to](const Received&, int) {
      return reply(307, "",
                   "Location: http://127.0.0.1:" + std::to_string(ports[to]) + "/loop\r\n");
    };
  };
  ScriptedServer first(bounce(1));
  ScriptedServer second(bounce(0));
  // Both ports must be set before the first send, or a Location would name port 0.
  ports[0] = first.port();
  ports[1] = second.port();
  Client client = make_client();
  auto answer = client.send(authorized("POST", first.url("/loop"), "{}"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().causes, std::vector<std::string>{"too many redirects"});
  // One original request plus ten followed redirects. They alternate, so the first server gets six
  // of them and the second five.
  EXPECT_EQ(first.received().size() + second.received().size(), 11u);
  // Each server saw the token only on the very first request: every hop changes the port.
  EXPECT_EQ(first.received().at(0).count("authorization"), 1);
  // Starts at 1 because request 0 is the caller's own. The later ones come back to the original
  // port, and still the dropped token must not reappear.
  for (size_t i = 1; i < first.received().size(); ++i)
    EXPECT_EQ(first.received()[i].count("authorization"), 0);
  for (const Received& request : second.received()) EXPECT_EQ(request.count("authorization"), 0);
  // 307 keeps the method and the body everywhere.
  for (const Received& request : second.received()) {
    EXPECT_EQ(request.request_line(), "POST /loop HTTP/1.1");
    EXPECT_EQ(request.body, "{}");
  }
}

// The path is /start to /same on one port, then /final on another. The first hop must keep the
// token and the cookie, the second must lose both.
TEST(Redirects, AnotherPortGetsNoCredentialsTheSamePortKeepsThem) {
  // Declared before `origin`, whose script refers to it, so that it also outlives that script.
  ScriptedServer target([](const Received&, int) { return reply(200, "{}"); });
  ScriptedServer origin([&target](const Received& request, int) {
    if (request.request_line().find("/same") != std::string::npos) {
      return reply(302, "", "Location: " + target.url("/final") + "\r\n");
    }
    return reply(301, "", "Location: /same\r\n");
  });
  Client client = make_client();
  auto answer = client.send(authorized("GET", origin.url("/start")));
  ASSERT_TRUE(answer) << answer.error().text;
  // An ASSERT, since the next lines index the second request.
  ASSERT_EQ(origin.received().size(), 2u);
  EXPECT_EQ(origin.received()[1].field("authorization"), "Bearer secret-token");
  EXPECT_EQ(origin.received()[1].field("cookie"), "session=1");
  ASSERT_EQ(target.received().size(), 1u);
  EXPECT_EQ(target.received()[0].count("authorization"), 0);
  EXPECT_EQ(target.received()[0].count("cookie"), 0);
  // The target must not learn through a Referer field where the request came from.
  EXPECT_EQ(target.received()[0].count("referer"), 0);
}

// A server that speaks TLS and plain text on one port sends the client from https to http
// there: same host, same port, but the token would travel in clear text.
TEST(Redirects, LeavingHttpsForHttpOnTheSamePortDropsTheCredentials) {
  testing::Pki pki;
  ASSERT_TRUE(pki.ok());
  ScriptedServer::Options options;
  options.tls = testing::server_tls(pki.server_cert(), pki.server_key());
  // Lets the same port answer the https request and the plain http request that follows.
  options.plain_too = true;
  // Known only after the server has been built, yet its script needs it for the Location; hence
  // the capture by reference and the assignment before the first request.
  uint16_t port = 0;
  ScriptedServer server(
      [&port](const Received& request, int) {
        if (request.request_line().find("/landing") != std::string::npos) return reply(200, "{}");
        return reply(302, "",
                     "Location: http://localhost:" + std::to_string(port) + "/landing\r\n");
      },
      options);
  port = server.port();
  // Makes the test's own authority the trusted one; the https request would otherwise fail on the
  // server's certificate before any redirect was seen.
  auto client = Client::build(Environment::from_pairs({{"SSL_CERT_FILE", pki.ca()}}));
  ASSERT_TRUE(client) << client.error().text;
  auto answer = client->send(
      authorized("GET", "https://localhost:" + std::to_string(port) + "/tovra/admin/users"));
  ASSERT_TRUE(answer) << answer.error().text;
  auto received = server.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].field("authorization"), "Bearer secret-token");
  EXPECT_EQ(received[1].request_line(), "GET /landing HTTP/1.1");
  EXPECT_EQ(received[1].count("authorization"), 0);
  EXPECT_EQ(received[1].count("cookie"), 0);
  // Searches the whole head, so the token would also be noticed under another field name or in the
  // request line.
  EXPECT_EQ(received[1].head.find("secret-token"), std::string::npos);
}

TEST(Redirects, MethodAndBodyRules) {
  struct Case {
    const char* name;
    int status;
    std::string method;
    std::string expected_line;
    std::string expected_body;
    // Whether the second request still has a body; it decides the expected content-type and
    // content-length alike.
    bool content_type;
  } cases[] = {
      {"302 POST", 302, "POST", "GET /next HTTP/1.1", "", false},
      {"303 PATCH", 303, "PATCH", "GET /next HTTP/1.1", "", false},
      {"301 PATCH", 301, "PATCH", "PATCH /next HTTP/1.1", "{\"a\":1}", true},
      {"307 POST", 307, "POST", "POST /next HTTP/1.1", "{\"a\":1}", true},
      {"308 PATCH", 308, "PATCH", "PATCH /next HTTP/1.1", "{\"a\":1}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `c` is captured by reference, which holds because the server lives and ends within one turn
    // of the loop over `cases`.
    ScriptedServer server([&c](const Received& request, int) {
      if (request.request_line().find("/next") != std::string::npos) return reply(200, "{}");
      return reply(c.status, "moved", "Location: /next\r\n");
    });
    Client client = make_client();
    auto answer = client.send(authorized(c.method, server.url("/first"), "{\"a\":1}"));
    ASSERT_TRUE(answer) << answer.error().text;
    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].request_line(), c.expected_line);
    EXPECT_EQ(received[1].body, c.expected_body);
    EXPECT_EQ(received[1].count("content-type"), c.content_type ? 1 : 0);
    // A request turned into a GET must not even announce "content-length: 0".
    EXPECT_EQ(received[1].count("content-length"), c.content_type ? 1 : 0);
    // The target is on the same origin, so the credentials stay even where the body is dropped.
    EXPECT_EQ(received[1].field("authorization"), "Bearer secret-token");
  }
}

// A redirect that cannot be followed is no error: send() succeeds and hands over the 302 with its
// body, after a single request.
TEST(Redirects, UnfollowableRedirectsAreTheAnswer) {
  struct Case {
    const char* name;
    std::string fields;
  } cases[] = {
      {"no location", ""},
      {"location not UTF-8", "Location: /caf\xE9\r\n"},
      {"other scheme", "Location: ftp://127.0.0.1/file\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(
        [&c](const Received&, int) { return reply(302, "see elsewhere", c.fields); });
    Client client = make_client();
    auto answer = client.send(authorized("GET", server.url("/")));
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(answer->body.view(), "see elsewhere");
    EXPECT_EQ(server.received().size(), 1u);
  }
}

TEST(Redirects, ConnectionsAreReusedOnlyWhenTheyCanBe) {
  struct Case {
    const char* name;
    // The whole first answer, including what the server does with the connection afterwards. The
    // last row has no Content-Length, so "bye" ends where the connection does and reuse is
    // impossible.
    Reply first;
    int connections;
  } cases[] = {
      {"keep-alive", reply(302, "", "Location: /b\r\n"), 1},
      {"connection: close", reply(302, "", "Connection: close\r\nLocation: /b\r\n"), 2},
      // The server drops the connection right after a keep-alive answer: the client notices it
      // is closed and opens another instead of failing.
      {"closed by the server", Reply{reply(302, "", "Location: /b\r\n").bytes, Reply::After::Close},
       2},
      {"body delimited by the end",
       Reply{"HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\nbye", Reply::After::Close}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&c](const Received&, int index) {
      // `index` has to count requests across connections: where the second request arrives on a
      // new connection, it must still get the 200 and not the redirect again.
      if (index == 0) return c.first;
      return reply(200, "{}");
    });
    Client client = make_client();
    auto answer = client.send(authorized("GET", server.url("/a")));
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->status, 200);
    // The server may need a moment to count a connection it has just accepted.
    for (int i = 0; i < 100 && server.connections() < c.connections; ++i) usleep(1000);
    EXPECT_EQ(server.connections(), c.connections);
  }
}

// The connection has to outlast a single send(): three separate calls on one client share it, with
// no redirect involved.
TEST(Redirects, LaterRequestsOfTheRunReuseTheConnection) {
  ScriptedServer server([](const Received&, int) { return reply(200, "{}"); });
  Client client = make_client();
  for (int i = 0; i < 3; ++i) {
    auto answer = client.send(authorized("GET", server.url("/x")));
    ASSERT_TRUE(answer) << answer.error().text;
  }
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace tovra::http
