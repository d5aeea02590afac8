// Proxy selection from the environment, NO_PROXY matching, and requests through real proxies
// (a recording one of our own, and tinyproxy).
#include "cli/client/http/proxy.h"

#include <gtest/gtest.h>

#include "cli/client/http/client.h"
#include "cli/client/http/strings.h"
#include "support/loopback.h"
#include "support/proxies.h"
#include "support/recording_proxy.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace tovra::http {
namespace {

using testing::Received;
using testing::RecordingProxy;
using testing::Reply;
using testing::reply;
using testing::ScriptedServer;

// Which proxy a URL goes through ("" for none), told by the proxy's identity.
std::string chosen(const ProxySettings& settings, const std::string& text) {
  auto parsed = url::parse(text);
  EXPECT_TRUE(parsed) << text;
  const Proxy* proxy = settings.select(*parsed);
  if (proxy == nullptr) return "";
  return proxy->host + ":" + std::to_string(proxy->port) + (proxy->tls ? " tls" : "") +
         (proxy->socks ? " socks" : "");
}

TEST(ProxySelection, Table) {
  using Variables = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    Variables variables;
    std::string for_http;   // proxy chosen for http://api.example/
    std::string for_https;  // proxy chosen for https://api.example/
  } cases[] = {
      {"nothing set", {}, "", ""},
      {"http only", {{"HTTP_PROXY", "http://p1:3128"}}, "p1:3128", ""},
      {"https only", {{"HTTPS_PROXY", "http://p2:8080"}}, "", "p2:8080"},
      {"all", {{"ALL_PROXY", "http://p3:1"}}, "p3:1", "p3:1"},
      {"specific beats all",
       {{"ALL_PROXY", "http://p3:1"}, {"HTTP_PROXY", "http://p1:2"}},
       "p1:2",
       "p3:1"},
      {"upper case wins",
       {{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:1"}},
       "upper:1",
       ""},
      {"lower case alone", {{"http_proxy", "http://lower:1"}}, "lower:1", ""},
      {"empty upper hides lower, all used",
       {{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:1"}, {"ALL_PROXY", "http://all:1"}},
       "all:1",
       "all:1"},
      {"unusable upper hides lower",
       {{"HTTP_PROXY", "::not a url::"}, {"http_proxy", "http://lower:1"}},
       "",
       ""},
      {"upper not UTF-8 falls back",
       {{"HTTP_PROXY", "http://\xFF:1"}, {"http_proxy", "http://lower:1"}},
       "lower:1",
       ""},
      {"cgi ignores everything",
       {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://p1:1"}, {"ALL_PROXY", "http://p3:1"}},
       "",
       ""},
      {"cgi even when empty", {{"REQUEST_METHOD", ""}, {"HTTP_PROXY", "http://p1:1"}}, "", ""},
      {"no scheme is http", {{"HTTP_PROXY", "p1:3128"}}, "p1:3128", ""},
      {"no port takes the scheme's",
       {{"HTTP_PROXY", "http://p1"}, {"HTTPS_PROXY", "https://p2"}},
       "p1:80",
       "p2:443 tls"},
      {"path ignored", {{"HTTP_PROXY", "http://p1:3128/some/path?q"}}, "p1:3128", ""},
      {"ipv6 proxy", {{"HTTP_PROXY", "http://[::1]:3128"}}, "::1:3128", ""},
      {"socks for both", {{"ALL_PROXY", "socks5://p4:1080"}}, "p4:1080 socks", "p4:1080 socks"},
      {"socks for all, specific kept",
       {{"ALL_PROXY", "socks5h://p4:1080"}, {"HTTPS_PROXY", "http://p2:1"}},
       "p4:1080 socks",
       "p2:1"},
      {"socks as the https proxy",
       {{"https_proxy", "socks4a://p5"}, {"HTTP_PROXY", "http://p1:2"}},
       "p1:2",
       "p5:1080 socks"},
      {"socks under NO_PROXY",
       {{"ALL_PROXY", "socks5h://p4:1080"}, {"NO_PROXY", ".example"}},
       "",
       ""},
      {"socks ignored by cgi", {{"REQUEST_METHOD", "POST"}, {"ALL_PROXY", "socks5h://p4"}}, "", ""},
      {"other scheme ignored", {{"HTTP_PROXY", "ftp://p1:21"}}, "", ""},
      {"no_proxy names the host",
       {{"ALL_PROXY", "http://p3:1"}, {"NO_PROXY", "api.example"}},
       "",
       ""},
      {"lower no_proxy", {{"ALL_PROXY", "http://p3:1"}, {"no_proxy", "api.example"}}, "", ""},
      {"upper no_proxy wins even empty",
       {{"ALL_PROXY", "http://p3:1"}, {"NO_PROXY", ""}, {"no_proxy", "api.example"}},
       "p3:1",
       "p3:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = ProxySettings::from_environment(Environment::from_pairs(c.variables));
    EXPECT_EQ(chosen(settings, "http://api.example/"), c.for_http);
    EXPECT_EQ(chosen(settings, "https://api.example/"), c.for_https);
  }
}

TEST(ProxySelection, CredentialsArePercentDecodedIntoBasic) {
  struct Case {
    std::string value;
    std::optional<std::string> credentials;
  } cases[] = {
      {"http://user:p%40ss%3Aword@p1:3128", "user:p@ss:word"},
      {"http://us%C3%A9r:x@p1", "us\xC3\xA9r:x"},
      {"http://only-user@p1", "only-user:"},
      {"user:pw@p1:3128", "user:pw"},
      {"http://p1:3128", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto proxy = parse_proxy(c.value);
    ASSERT_TRUE(proxy);
    if (!c.credentials) {
      EXPECT_FALSE(proxy->authorization);
      continue;
    }
    ASSERT_TRUE(proxy->authorization);
    EXPECT_EQ(*proxy->authorization, "Basic " + base64_encode(*c.credentials));
  }
}

// A proxy that quotes the request back (an error page, an echo) holds what it was sent: the
// Basic credentials and, decoded or as written, the password. Every proxy set contributes,
// whichever the request used.
TEST(ProxySelection, CredentialsOfEveryProxyAreSecrets) {
  auto settings = ProxySettings::from_environment(Environment::from_pairs({
      {"HTTP_PROXY", "http://operator:pr0xy%40secret@p1:3128"},
      {"HTTPS_PROXY", "https://other:tls-proxy-pass@p2:443"},
      {"ALL_PROXY", "http://short:pw@p3:1"},
  }));
  Secrets secrets;
  settings.add_secrets(secrets);
  const std::string http_basic = base64_encode("operator:pr0xy@secret");
  const std::string https_basic = base64_encode("other:tls-proxy-pass");
  const std::string short_basic = base64_encode("short:pw");
  EXPECT_EQ(secrets.mask("proxy-authorization: Basic " + http_basic + "\r\n"),
            "proxy-authorization: Basic ***\r\n");
  EXPECT_EQ(secrets.mask("Basic " + https_basic + " / Basic " + short_basic),
            "Basic *** / Basic ***");
  EXPECT_EQ(secrets.mask("password=pr0xy@secret raw=pr0xy%40secret"), "password=*** raw=***");
  EXPECT_EQ(secrets.mask("tls-proxy-pass"), "***");
  // A password of two letters is no secret worth mangling texts for; its Basic value is.
  EXPECT_EQ(secrets.mask("pw"), "pw");

  // A SOCKS proxy's password, decoded and as written.
  Secrets socks;
  ProxySettings::from_environment(
      Environment::from_pairs({{"ALL_PROXY", "socks5h://tunnel:s0cks%2Fsecret@127.0.0.1:1080"}}))
      .add_secrets(socks);
  EXPECT_EQ(socks.mask("user tunnel, password s0cks/secret (s0cks%2Fsecret)"),
            "user tunnel, password *** (***)");
}

TEST(NoProxy, Table) {
  struct Case {
    const char* list;
    const char* url;
    bool exempt;
  } cases[] = {
      {"*", "http://anything.example/", true},
      {"*", "http://10.1.2.3/", false},
      {"*", "http://[::1]/", false},
      {"example.com", "http://example.com/", true},
      {"example.com", "http://api.example.com/", true},
      {"example.com", "http://badexample.com/", false},
      {".example.com", "http://example.com/", true},
      {".example.com", "http://deep.api.example.com:8080/", true},
      {"EXAMPLE.com", "http://Example.COM/", true},
      {" other.org , example.com ,,", "http://example.com/", true},
      {"other.org", "http://example.com/", false},
      {"10.0.0.0/8", "http://10.1.2.3/", true},
      {"10.0.0.0/8", "http://11.1.2.3/", false},
      {"10.0.0.0/8", "http://ten.example/", false},
      {"10.1.2.3", "http://10.1.2.3:3000/", true},
      {"10.1.2.3", "http://10.1.2.4/", false},
      {"192.168.0.0/23", "http://192.168.1.200/", true},
      {"192.168.0.0/23", "http://192.168.2.1/", false},
      {"0.0.0.0/0", "http://1.2.3.4/", true},
      {"::1", "http://[::1]:8080/", true},
      {"[::1]", "http://[::1]/", true},
      {"fd00::/8", "http://[fd12:3456::1]/", true},
      {"fd00::/8", "http://[fe80::1]/", false},
      {"fd00::/8", "http://10.0.0.1/", false},
      {"10.0.0.0/33", "http://10.0.0.1/", false},
      {"localhost", "http://localhost:3000/", true},
      {"api.example.test", "https://api.example.test./", true},
      {"example.test", "https://api.example.test./", true},
      {".example.test", "https://example.test.:8443/", true},
      {"api.example.test.", "https://api.example.test/", true},
      {".example.test.", "https://deep.api.example.test/", true},
      {"api.example.test.", "https://api.example.test./", true},
      {"example.test", "https://badexample.test./", false},
      {".", "https://api.example.test./", false},
      {"..", "https://api.example.test./", false},
      {"127.0.0.1", "http://localhost/", false},
      {"localhost", "http://127.0.0.1/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " vs " + c.url);
    auto parsed = url::parse(c.url);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(NoProxy::parse(c.list).matches(*parsed), c.exempt);
  }
}

Client make_client(std::vector<std::pair<std::string, std::string>> variables) {
  auto client = Client::build(Environment::from_pairs(std::move(variables)));
  return std::move(*client);
}

Request get(std::string url) {
  return Request{"GET", std::move(url), {{"Authorization", "Bearer secret-token"}}, std::nullopt};
}

TEST(Proxies, PlainHttpGoesThroughTheProxyInAbsoluteForm) {
  ScriptedServer server([](const Received&, int) { return reply(200, "direct"); });
  RecordingProxy proxy;
  std::string proxy_url = "http://proxy%20user:p%40ss@127.0.0.1:" + std::to_string(proxy.port());
  Client client = make_client({{"HTTP_PROXY", proxy_url}});
  auto answer = client.send(get(server.url("/tovra/admin/users?page=1#top")));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body.view(), "from proxy");
  auto received = proxy.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].request_line(),
            "GET " + server.url("/tovra/admin/users?page=1") + " HTTP/1.1");
  EXPECT_EQ(received[0].field("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(received[0].field("proxy-authorization"), "Basic " + base64_encode("proxy user:p@ss"));
  EXPECT_EQ(received[0].field("authorization"), "Bearer secret-token");
  EXPECT_TRUE(server.received().empty());
}

TEST(Proxies, NoProxyNamingTheHostGoesDirect) {
  ScriptedServer server([](const Received&, int) { return reply(200, "direct"); });
  RecordingProxy proxy;
  Client client = make_client({{"HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy.port())},
                               {"NO_PROXY", "example.org, 127.0.0.0/8"}});
  auto answer = client.send(get(server.url("/")));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body.view(), "direct");
  EXPECT_TRUE(proxy.received().empty());
}

TEST(Proxies, RefusedProxyConnectionIsAConnectError) {
  testing::RefusingPort refusing;
  Client client =
      make_client({{"HTTP_PROXY", "http://127.0.0.1:" + std::to_string(refusing.port())}});
  auto answer = client.send(get("http://api.example/x"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "error sending request for url (http://api.example/x)");
  EXPECT_EQ(answer.error().causes,
            (std::vector<std::string>{"client error (Connect)",
                                      "tcp connect error: Connection refused (os error 111)"}));
}

// tinyproxy, a real forward proxy, between the client and a scripted server.
class Tinyproxy : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy_ = testing::start_tinyproxy(dir_);
    if (!proxy_) GTEST_SKIP() << "tinyproxy did not start";
    port_ = proxy_->port;
  }

  testing::TempDir dir_;
  uint16_t port_ = 0;
  std::optional<testing::Listening> proxy_;
};

TEST_F(Tinyproxy, ForwardsPlainRequests) {
  ScriptedServer server([](const Received& request, int) {
    return reply(200, "{\"path\":\"" + request.request_line() + "\"}");
  });
  Client client = make_client({{"http_proxy", "http://127.0.0.1:" + std::to_string(port_)}});
  auto answer =
      client.send(Request{"POST",
                          server.url("/tovra/admin/users"),
                          {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}},
                          std::string("{}")});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].request_line(), "POST /tovra/admin/users HTTP/1.1");
  EXPECT_EQ(received[0].body, "{}");
  EXPECT_EQ(received[0].field("authorization"), "Bearer t");
}

}  // namespace
}  // namespace tovra::http
