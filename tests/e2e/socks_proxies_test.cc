// SOCKS proxies through the real binary: ALL_PROXY with a SOCKS scheme is used, never gone
// around, and a tunnel through Debian's microsocks carries plain http and https.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cases.h"
#include "support/case_table.h"
#include "support/certificates.h"
#include "support/loopback.h"
#include "support/proxies.h"

namespace tovra::testing {
namespace {

constexpr std::string_view kErrorPrefix = "Erreur : erreur réseau\n";
constexpr std::string_view kProxyPassword = "s0cks-pr0xy-S3CR3T";

ConnectionScript users_answer() {
  return [](Peer& peer) {
    while (peer.read_request()) {
      if (!peer.send(answer(200, "OK", "{\"users\":[{\"name\":\"alice\"}]}"))) return;
    }
  };
}

// With ALL_PROXY naming a SOCKS proxy that cannot be reached, the command fails: the request,
// token included, does not go straight to the server instead.
TEST(SocksProxies, AProxyThatCannotBeReachedIsNotGoneAround) {
  ScriptedServer server(users_answer());
  ASSERT_TRUE(server.ok());
  RefusingPort proxy;
  for (std::string variable : {"ALL_PROXY", "all_proxy", "HTTP_PROXY"}) {
    SCOPED_TRACE(variable);
    RunResult ended = run({.args = {"users", "list"},
                           .env = {{"TOVRA_URL", server.url()},
                                   {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                                   {variable, "socks5h://operator:" + std::string(kProxyPassword) +
                                                  "@127.0.0.1:" + std::to_string(proxy.port())}}});
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err,
              std::string(kErrorPrefix) + "  causé par : error sending request for url (" +
                  server.url() +
                  "/tovra/admin/users?page=1&limit=50)\n"
                  "  causé par : client error (Connect)\n"
                  "  causé par : could not connect to proxy 127.0.0.1:" +
                  std::to_string(proxy.port()) +
                  "\n"
                  "  causé par : tcp connect error: Connection refused (os error 111)\n");
    EXPECT_EQ(ended.err.find(kProxyPassword), std::string::npos);
  }
  EXPECT_TRUE(server.received().empty());
  EXPECT_EQ(server.connections(), 0);
}

// Every spelling of a SOCKS scheme that the URL parser reads, and every value the user set that
// cannot be used, fails the command rather than send the token straight to the server.
TEST(SocksProxies, SpellingsAndUnusableValuesAreNotGoneAround) {
  ScriptedServer server(users_answer());
  ASSERT_TRUE(server.ok());
  RefusingPort proxy;
  const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
  const std::string refused =
      "could not connect to proxy " + at +
      "\n  causé par : tcp connect error: Connection refused (os error 111)";
  struct Case {
    std::string variable;
    std::string value;
    std::string cause;
  } cases[] = {
      {.variable = "ALL_PROXY", .value = "socks5h:" + at, .cause = refused},
      {.variable = "ALL_PROXY", .value = "socks5h:/" + at, .cause = refused},
      {.variable = "HTTP_PROXY", .value = "SOCKS5H:\\\\" + at, .cause = refused},
      {.variable = "HTTP_PROXY",
       .value = "http://127.0.0.1:99999",
       .cause = "HTTP_PROXY cannot be used: invalid port number"},
      {.variable = "http_proxy",
       .value = "http://[::1",
       .cause = "http_proxy cannot be used: invalid URL"},
      {.variable = "ALL_PROXY",
       .value = "sock5h://" + at,
       .cause = "ALL_PROXY cannot be used: unsupported scheme sock5h"},
      {.variable = "all_proxy",
       .value = "socks://" + at,
       .cause = "all_proxy cannot be used: unsupported scheme socks"},
      {.variable = "HTTP_PROXY",
       .value = "ftp://" + at,
       .cause = "HTTP_PROXY cannot be used: unsupported scheme ftp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable + "=" + c.value);
    RunResult ended = run({.args = {"users", "list"},
                           .env = {{"TOVRA_URL", server.url()},
                                   {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                                   {c.variable, c.value}}});
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, std::string(kErrorPrefix) +
                             "  causé par : error sending request for url (" + server.url() +
                             "/tovra/admin/users?page=1&limit=50)\n"
                             "  causé par : client error (Connect)\n"
                             "  causé par : " +
                             c.cause + "\n");
  }
  EXPECT_TRUE(server.received().empty());
  EXPECT_EQ(server.connections(), 0);
}

// Through Debian's microsocks, open or asking for a user name and password: plain http goes
// through the tunnel with the token and no proxy header; with https, TLS is spoken with the
// server itself, whose certificate is checked, and the proxy's refusal shows that the request
// took the tunnel. The proxy's password is never shown.
struct MicrosocksCase {
  const char* name;
  const char* variable;  // which proxy variable is set
  const char* scheme;
  bool guarded;          // the proxy asks for "operator" and kProxyPassword
  const char* password;  // in the proxy's URL, "{password}" standing for kProxyPassword;
                         // nullptr for no credentials
  bool https;            // the server speaks TLS, its own certificate trusted
  bool trusted;          // SSL_CERT_FILE names its certificate, or a file that does not exist
  const char* cause;     // the last line of the error; "" for success
};
void PrintTo(const MicrosocksCase& c, std::ostream* out) { *out << c.name; }

const MicrosocksCase kMicrosocksCases[] = {
    {.name = "socks5h",
     .variable = "ALL_PROXY",
     .scheme = "socks5h",
     .guarded = false,
     .password = nullptr,
     .https = false,
     .trusted = true,
     .cause = ""},
    {.name = "socks5",
     .variable = "ALL_PROXY",
     .scheme = "socks5",
     .guarded = false,
     .password = nullptr,
     .https = false,
     .trusted = true,
     .cause = ""},
    {.name = "with credentials",
     .variable = "ALL_PROXY",
     .scheme = "socks5h",
     .guarded = true,
     .password = "{password}",
     .https = false,
     .trusted = true,
     .cause = ""},
    {.name = "a wrong password",
     .variable = "ALL_PROXY",
     .scheme = "socks5h",
     .guarded = true,
     .password = "not-the-{password}",
     .https = false,
     .trusted = true,
     .cause = "socks connect error: user name and password authentication failed"},
    {.name = "https, trusted",
     .variable = "HTTPS_PROXY",
     .scheme = "socks5h",
     .guarded = true,
     .password = "{password}",
     .https = true,
     .trusted = true,
     .cause = ""},
    {.name = "https, not trusted",
     .variable = "HTTPS_PROXY",
     .scheme = "socks5h",
     .guarded = true,
     .password = "{password}",
     .https = true,
     .trusted = false,
     .cause = "invalid peer certificate: self-signed certificate"},
    {.name = "https, a wrong password",
     .variable = "HTTPS_PROXY",
     .scheme = "socks5h",
     .guarded = true,
     .password = "wrong",
     .https = true,
     .trusted = true,
     .cause = "socks connect error: user name and password authentication failed"},
};

class SocksProxiesThroughMicrosocks : public ::testing::TestWithParam<MicrosocksCase> {};

TEST_P(SocksProxiesThroughMicrosocks, CarryTheRequest) {
  const MicrosocksCase& c = GetParam();
  auto proxy = c.guarded ? start_microsocks({"-u", "operator", "-P", std::string(kProxyPassword)})
                         : start_microsocks();
  if (!proxy) GTEST_SKIP() << "microsocks did not start";
  TempDir dir;
  ScriptedServer::Options options;
  if (c.https) {
    ASSERT_TRUE(
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", "server.key", "-out", "server.pem", "-days", "30", "-subj",
                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                dir.path()));
    options.tls = server_tls(dir.file("server.pem"), dir.file("server.key"));
    ASSERT_NE(options.tls, nullptr);
  }
  ScriptedServer server(users_answer(), options);
  ASSERT_TRUE(server.ok());
  std::string credentials;
  if (c.password != nullptr) {
    credentials = "operator:" + std::string(c.password) + "@";
    size_t at = credentials.find("{password}");
    if (at != std::string::npos) credentials.replace(at, 10, kProxyPassword);
  }
  std::vector<std::string> args = {"users", "list"};
  if (c.https) args.insert(args.begin(), {"--output", "json"});
  RunResult ended =
      run({.args = args,
           .env = {{"TOVRA_URL", server.url()},
                   {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                   {"SSL_CERT_FILE", c.trusted ? dir.file("server.pem") : kSystemBundle},
                   {c.variable, std::string(c.scheme) + "://" + credentials + proxy->at()}}});
  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.err.find(kProxyPassword), std::string::npos);
  std::vector<Received> received = server.received();
  if (*c.cause != '\0') {
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, std::string(kErrorPrefix) +
                             "  causé par : error sending request for url (" + server.url() +
                             "/tovra/admin/users?page=1&limit=50)\n"
                             "  causé par : client error (Connect)\n"
                             "  causé par : " +
                             c.cause + "\n");
    EXPECT_TRUE(received.empty());
    return;
  }
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.err, "");
  EXPECT_EQ(ended.out,
            c.https
                ? "{\n  \"users\": [\n    {\n      \"name\": \"alice\"\n    }\n  ]\n}\n"
                : "name \n\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\nalice\n");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].request_line(), "GET /tovra/admin/users?page=1&limit=50 HTTP/1.1");
  EXPECT_EQ(received[0].field("authorization"), "Bearer " + std::string(kSecretToken));
  EXPECT_EQ(received[0].field("proxy-authorization"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(, SocksProxiesThroughMicrosocks, ::testing::ValuesIn(kMicrosocksCases),
                         RowName());

}  // namespace
}  // namespace tovra::testing
