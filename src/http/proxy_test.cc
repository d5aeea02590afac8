// Proxy selection from the environment, NO_PROXY matching, and requests through real proxies
// (recording ones of our own, plain and TLS, and tinyproxy).
#include "http/proxy.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "http/client.h"
#include "http/strings.h"
#include "support/case_table.h"
#include "support/certificates.h"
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
  if (!proxy->problem.empty()) return proxy->problem;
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
       "HTTP_PROXY cannot be used: invalid URL",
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
      {"other scheme refused",
       {{"HTTP_PROXY", "ftp://p1:21"}},
       "HTTP_PROXY cannot be used: unsupported scheme ftp",
       ""},
      {"socks without a slash",
       {{"ALL_PROXY", "socks5h:p4:1080"}},
       "p4:1080 socks",
       "p4:1080 socks"},
      {"an http spelling the parser reads", {{"HTTP_PROXY", "http:\\\\p1:2"}}, "p1:2", ""},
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
    auto proxy = parse_proxy("HTTP_PROXY", c.value);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->problem, "");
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

  // A key given as the user name alone, with no password, is the secret.
  for (const char* value :
       {"http://APIKEY-7fQ2%2Bz9Lw4@p1:3128", "socks5h://APIKEY-7fQ2%2Bz9Lw4@127.0.0.1"}) {
    SCOPED_TRACE(value);
    Secrets keys;
    ProxySettings::from_environment(Environment::from_pairs({{"ALL_PROXY", value}}))
        .add_secrets(keys);
    EXPECT_EQ(keys.mask("key APIKEY-7fQ2+z9Lw4 as written APIKEY-7fQ2%2Bz9Lw4"),
              "key *** as written ***");
  }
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

Request get(std::string url, std::string token = "secret-token") {
  return Request{"GET", std::move(url), {{"Authorization", "Bearer " + token}}, std::nullopt};
}

// A proxy the user set and that cannot be used fails the request: going around it would send
// the token straight to the server. An empty value is not set.
TEST(ProxySelection, UnusableValuesFailTheRequest) {
  ScriptedServer server(reply(200, "direct"));
  struct Case {
    const char* variable;
    const char* value;
    std::string cause;  // "" when the request goes direct
  } cases[] = {
      {"HTTP_PROXY", "http://127.0.0.1:99999", "HTTP_PROXY cannot be used: invalid port number"},
      {"http_proxy", "http://[::1", "http_proxy cannot be used: invalid URL"},
      {"ALL_PROXY", "sock5h://127.0.0.1:1080",
       "ALL_PROXY cannot be used: unsupported scheme sock5h"},
      {"all_proxy", "socks://127.0.0.1:1080", "all_proxy cannot be used: unsupported scheme socks"},
      {"HTTP_PROXY", "ftp://127.0.0.1:21", "HTTP_PROXY cannot be used: unsupported scheme ftp"},
      {"HTTP_PROXY", "FTP:127.0.0.1", "HTTP_PROXY cannot be used: unsupported scheme ftp"},
      {"HTTP_PROXY", "http://", "HTTP_PROXY cannot be used: invalid URL"},
      {"HTTP_PROXY", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    Client client = make_client({{c.variable, c.value}});
    auto answer = client.send(get(server.url("/tovra/admin/users")));
    if (c.cause.empty()) {
      ASSERT_TRUE(answer);
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text.substr(0, 22), "error sending request ");
    EXPECT_EQ(answer.error().causes, (std::vector<std::string>{"client error (Connect)", c.cause}));
  }
  EXPECT_EQ(server.received().size(), 1u);
}

// Requests through proxies of our own, which record what reaches them: where the request goes
// (in absolute form to the proxy, through a CONNECT tunnel to the server, or straight to the
// server), which of them sees the token and the proxy's credentials, and how a proxy that
// cannot be used fails the request.
enum class ProxyKind {
  Http,            // answers absolute-form requests itself, opens every tunnel
  Https,           // the same over TLS, with a certificate of the trusted CA
  UntrustedHttps,  // over TLS, with a certificate signed by itself
  Refusing407,     // answers every CONNECT with 407 and closes
  Refusing502,     // answers every CONNECT with 502 and closes
  Unreachable,     // a port that refuses connections
};

struct RouteCase {
  const char* name;
  const char* variable;  // which proxy variable is set
  ProxyKind proxy;
  const char* scheme;       // how the proxy's URL starts: "http://", "https://", or "" (http)
  const char* userinfo;     // the proxy's credentials as written in its URL; "" for none
  const char* credentials;  // the same, decoded as the Basic value must carry them
  const char* no_proxy;     // NO_PROXY, nullptr for unset
  // The request's URL. "{http}" stands for the plain server's base URL, "{https}" for the TLS
  // server's (by the name its certificate holds), "{https-authority}" for its host and port.
  const char* url;
  const char* proxy_saw;   // the request line that reached the proxy; "" for none
  const char* server_saw;  // the request line that reached a server; "" for none
  const char* body;        // the answer's body; nullptr when the request fails with `causes`
  // What follows "client error (Connect)", one cause per line; "{proxy}" stands for the
  // proxy's host and port.
  const char* causes;
};
void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

const RouteCase kRouteCases[] = {
    {"http through an http proxy, in absolute form", "HTTP_PROXY", ProxyKind::Http, "http://",
     "proxy%20user:p%40ss", "proxy user:p@ss", nullptr, "{http}/tovra/admin/users?page=1#top",
     "GET {http}/tovra/admin/users?page=1 HTTP/1.1", "", "from proxy", nullptr},
    {"http to a host NO_PROXY names goes direct", "HTTP_PROXY", ProxyKind::Http, "", "", "",
     "example.org, 127.0.0.0/8", "{http}/", "", "GET / HTTP/1.1", "direct", nullptr},
    {"http through a proxy that cannot be reached", "HTTP_PROXY", ProxyKind::Unreachable, "http://",
     "", "", nullptr, "http://api.example/x", "", "", nullptr,
     "could not connect to proxy {proxy}\ntcp connect error: Connection refused (os error 111)"},
    {"https through an http proxy's tunnel", "HTTPS_PROXY", ProxyKind::Http, "http://",
     "tunnel:pass%21", "tunnel:pass!", nullptr, "{https}/tovra/admin/users",
     "CONNECT {https-authority} HTTP/1.1", "GET /tovra/admin/users HTTP/1.1", "{\"secure\":true}",
     nullptr},
    {"https through an https proxy's tunnel", "HTTPS_PROXY", ProxyKind::Https, "https://", "", "",
     nullptr, "{https}/inner", "CONNECT {https-authority} HTTP/1.1", "GET /inner HTTP/1.1",
     "{\"secure\":true}", nullptr},
    {"http through an https proxy", "HTTP_PROXY", ProxyKind::Https, "https://", "", "", nullptr,
     "http://api.example/tovra/admin/users", "GET http://api.example/tovra/admin/users HTTP/1.1",
     "", "from proxy", nullptr},
    {"an https proxy that is not trusted", "HTTP_PROXY", ProxyKind::UntrustedHttps, "https://", "",
     "", nullptr, "http://api.example/", "", "", nullptr,
     "could not connect to proxy {proxy}\ninvalid peer certificate: self-signed certificate"},
    {"a tunnel refused with 407", "HTTPS_PROXY", ProxyKind::Refusing407, "", "", "", nullptr,
     "https://api.example/tovra/admin/users", "CONNECT api.example:443 HTTP/1.1", "", nullptr,
     "unsuccessful tunnel: proxy authentication required (status 407)"},
    {"a tunnel refused with 502", "HTTPS_PROXY", ProxyKind::Refusing502, "", "", "", nullptr,
     "https://api.example/tovra/admin/users", "CONNECT api.example:443 HTTP/1.1", "", nullptr,
     "unsuccessful tunnel: the proxy answered with status 502"},
};

// The host and port a proxy is asked for in `line`: "CONNECT host:port …", "GET
// http://host:port/…".
std::string authority_in(const std::string& line) {
  std::string target = line.substr(line.find(' ') + 1);
  target = target.substr(0, target.find(' '));
  size_t scheme = target.find("://");
  if (scheme == std::string::npos) return target;
  target = target.substr(scheme + 3);
  return target.substr(0, target.find('/'));
}

class ProxyRoutes : public ::testing::TestWithParam<RouteCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(pki_.ok()); }
  testing::Pki pki_;
};

TEST_P(ProxyRoutes, TakeTheRequestAndTheTokenOnlyWhereTheyBelong) {
  const RouteCase& c = GetParam();
  ScriptedServer plain(reply(200, "direct"));
  ScriptedServer secure(reply(200, "{\"secure\":true}"),
                        {.tls = testing::server_tls(pki_.identity("server"))});
  RecordingProxy::Options options;
  if (c.proxy == ProxyKind::Https) options.tls = testing::server_tls(pki_.identity("server"));
  if (c.proxy == ProxyKind::UntrustedHttps)
    options.tls = testing::server_tls(pki_.identity("self"));
  if (c.proxy == ProxyKind::Refusing407) options.refuse_status = 407;
  if (c.proxy == ProxyKind::Refusing502) options.refuse_status = 502;
  RecordingProxy proxy(options);
  testing::RefusingPort unreachable;
  uint16_t proxy_port = c.proxy == ProxyKind::Unreachable ? unreachable.port() : proxy.port();
  bool proxy_tls = c.proxy == ProxyKind::Https || c.proxy == ProxyKind::UntrustedHttps;

  const std::string https_authority = "localhost:" + std::to_string(secure.port());
  const std::string proxy_authority =
      (proxy_tls ? "localhost:" : "127.0.0.1:") + std::to_string(proxy_port);
  auto expand = [&](std::string text) {
    for (auto [from, to] :
         {std::pair<std::string, std::string>{"{https-authority}", https_authority},
          {"{https}", "https://" + https_authority},
          {"{http}", plain.url()},
          {"{proxy}", proxy_authority}}) {
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
      }
    }
    return text;
  };
  std::string proxy_url =
      std::string(c.scheme) + c.userinfo + (*c.userinfo ? "@" : "") + proxy_authority;
  std::vector<std::pair<std::string, std::string>> variables = {{"SSL_CERT_FILE", pki_.ca()},
                                                                {c.variable, proxy_url}};
  if (c.no_proxy != nullptr) variables.push_back({"NO_PROXY", c.no_proxy});
  Client client = make_client(variables);
  const std::string url = expand(c.url);
  auto answer = client.send(get(url));

  if (c.body != nullptr) {
    ASSERT_TRUE(answer) << answer.error().text << " / " << answer.error().causes.back();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body.view(), c.body);
  } else {
    ASSERT_FALSE(answer) << answer->body.view();
    EXPECT_EQ(answer.error().text, "error sending request for url (" + url + ")");
    std::vector<std::string> causes = {"client error (Connect)"};
    std::string lines = expand(c.causes);
    for (size_t end; (end = lines.find('\n')) != std::string::npos; lines.erase(0, end + 1)) {
      causes.push_back(lines.substr(0, end));
    }
    causes.push_back(lines);
    EXPECT_EQ(answer.error().causes, causes);
  }

  std::vector<Received> at_proxy = proxy.received();
  if (*c.proxy_saw == '\0') {
    EXPECT_TRUE(at_proxy.empty()) << at_proxy.front().head;
  } else {
    ASSERT_EQ(at_proxy.size(), 1u);
    const std::string line = expand(c.proxy_saw);
    EXPECT_EQ(at_proxy[0].request_line(), line);
    EXPECT_EQ(at_proxy[0].field("host"), authority_in(line));
    if (*c.credentials == '\0') {
      EXPECT_EQ(at_proxy[0].count("proxy-authorization"), 0);
    } else {
      EXPECT_EQ(at_proxy[0].field("proxy-authorization"), "Basic " + base64_encode(c.credentials));
    }
    // The token goes to a proxy only in a request the proxy makes itself; a tunnel carries it
    // to the server alone.
    if (line.starts_with("CONNECT ")) {
      EXPECT_EQ(at_proxy[0].count("authorization"), 0);
    } else {
      EXPECT_EQ(at_proxy[0].field("authorization"), "Bearer secret-token");
    }
  }

  std::vector<Received> at_servers = plain.received();
  for (const Received& request : secure.received()) at_servers.push_back(request);
  if (*c.server_saw == '\0') {
    EXPECT_TRUE(at_servers.empty()) << at_servers.front().head;
  } else {
    ASSERT_EQ(at_servers.size(), 1u);
    EXPECT_EQ(at_servers[0].request_line(), c.server_saw);
    EXPECT_EQ(at_servers[0].field("authorization"), "Bearer secret-token");
    EXPECT_EQ(at_servers[0].count("proxy-authorization"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(, ProxyRoutes, ::testing::ValuesIn(kRouteCases), testing::RowName());

// tinyproxy, a real forward proxy, between the client and a scripted server: plain http in
// absolute form, https through a CONNECT tunnel.
struct TinyproxyCase {
  const char* name;
  const char* variable;
  bool tls;
  const char* method;
  const char* path;
  const char* body;  // nullptr for none
};
void PrintTo(const TinyproxyCase& c, std::ostream* out) { *out << c.name; }

const TinyproxyCase kTinyproxyCases[] = {
    {"plain http, forwarded", "http_proxy", false, "POST", "/tovra/admin/users", "{}"},
    {"https, through a tunnel", "https_proxy", true, "GET", "/through", nullptr},
};

class Tinyproxy : public ::testing::TestWithParam<TinyproxyCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki_.ok());
    proxy_ = testing::start_tinyproxy(dir_);
    if (!proxy_) GTEST_SKIP() << "tinyproxy did not start";
  }

  testing::Pki pki_;
  testing::TempDir dir_;
  std::optional<testing::Listening> proxy_;
};

TEST_P(Tinyproxy, CarriesTheRequest) {
  const TinyproxyCase& c = GetParam();
  ScriptedServer::Options options;
  options.listen = testing::Listen::Both;  // tinyproxy resolves localhost itself
  if (c.tls) options.tls = testing::server_tls(pki_.identity("server"));
  ScriptedServer server(
      [](const Received& request, int) {
        return reply(200, "{\"path\":\"" + request.request_line() + "\"}");
      },
      options);
  Client client =
      make_client({{"SSL_CERT_FILE", pki_.ca()}, {c.variable, "http://" + proxy_->at()}});
  std::string url =
      c.tls ? "https://localhost:" + std::to_string(server.port()) + c.path : server.url(c.path);
  std::vector<Header> headers = {{"Authorization", "Bearer t"}};
  if (c.body != nullptr) headers.push_back({"Content-Type", "application/json"});
  auto answer =
      client.send(Request{c.method, url, headers,
                          c.body != nullptr ? std::optional<std::string>(c.body) : std::nullopt});
  ASSERT_TRUE(answer) << answer.error().text << " / " << answer.error().causes.back();
  EXPECT_EQ(answer->status, 200);
  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].request_line(), std::string(c.method) + " " + c.path + " HTTP/1.1");
  EXPECT_EQ(received[0].body, c.body != nullptr ? c.body : "");
  EXPECT_EQ(received[0].field("authorization"), "Bearer t");
}

INSTANTIATE_TEST_SUITE_P(, Tinyproxy, ::testing::ValuesIn(kTinyproxyCases), testing::RowName());

}  // namespace
}  // namespace tovra::http
