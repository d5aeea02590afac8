// SOCKS proxies through the real binary: ALL_PROXY with a SOCKS scheme is used, never gone
// around, and a tunnel through Debian's microsocks carries plain http and https.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cases.h"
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
                  "  causé par : tcp connect error: Connection refused (os error 111)\n");
    EXPECT_EQ(ended.err.find(kProxyPassword), std::string::npos);
  }
  EXPECT_TRUE(server.received().empty());
  EXPECT_EQ(server.connections(), 0);
}

TEST(SocksProxies, ThroughMicrosocks) {
  auto open_proxy = start_microsocks();
  auto guarded = start_microsocks({"-u", "operator", "-P", std::string(kProxyPassword)});
  if (!open_proxy || !guarded) GTEST_SKIP() << "microsocks did not start";
  ScriptedServer server(users_answer());
  ASSERT_TRUE(server.ok());
  const std::string table =
      "name \n\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\nalice\n";
  struct Case {
    const char* name;
    std::string proxy;
  } cases[] = {
      {"socks5h", "socks5h://" + open_proxy->at()},
      {"socks5", "socks5://" + open_proxy->at()},
      {"with credentials",
       "socks5h://operator:" + std::string(kProxyPassword) + "@" + guarded->at()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = server.received().size();
    RunResult ended = run({.args = {"users", "list"},
                           .env = {{"TOVRA_URL", server.url()},
                                   {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                                   {"ALL_PROXY", c.proxy}}});
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(ended.out, table);
    std::vector<Received> received = server.received();
    ASSERT_EQ(received.size(), before + 1);
    EXPECT_EQ(received.back().request_line(), "GET /tovra/admin/users?page=1&limit=50 HTTP/1.1");
    EXPECT_EQ(received.back().field("authorization"), "Bearer " + std::string(kSecretToken));
    EXPECT_EQ(received.back().field("proxy-authorization"), std::nullopt);
  }

  RunResult refused =
      run({.args = {"users", "list"},
           .env = {{"TOVRA_URL", server.url()},
                   {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                   {"ALL_PROXY", "socks5h://operator:not-the-" + std::string(kProxyPassword) + "@" +
                                     guarded->at()}}});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, std::string(kErrorPrefix) +
                             "  causé par : error sending request for url (" + server.url() +
                             "/tovra/admin/users?page=1&limit=50)\n"
                             "  causé par : client error (Connect)\n"
                             "  causé par : socks connect error: user name and password "
                             "authentication failed\n");
  EXPECT_EQ(refused.err.find(kProxyPassword), std::string::npos);
}

// https through the tunnel: TLS is spoken with the server itself, whose certificate is checked,
// and the proxy's refusal shows that the request took the tunnel.
TEST(SocksProxies, HttpsThroughMicrosocks) {
  auto guarded = start_microsocks({"-u", "operator", "-P", std::string(kProxyPassword)});
  if (!guarded) GTEST_SKIP() << "microsocks did not start";
  TempDir dir;
  ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", "server.key", "-out", "server.pem", "-days", "30",
                       "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                      dir.path()));
  ScriptedServer server(users_answer(),
                        {.tls = server_tls(dir.file("server.pem"), dir.file("server.key"))});
  ASSERT_TRUE(server.ok());
  const std::string proxy =
      "socks5h://operator:" + std::string(kProxyPassword) + "@" + guarded->at();
  struct Case {
    const char* name;
    std::string proxy;
    std::string trust;
    std::string cause;  // the last line of the error; empty for success
  } cases[] = {
      {"trusted", proxy, dir.file("server.pem"), ""},
      {"not trusted", proxy, dir.file("missing.pem"), "invalid peer certificate: "},
      {"wrong proxy password", "socks5h://operator:wrong@" + guarded->at(), dir.file("server.pem"),
       "socks connect error: user name and password authentication failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult ended = run({.args = {"--output", "json", "users", "list"},
                           .env = {{"TOVRA_URL", server.url()},
                                   {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                                   {"SSL_CERT_FILE", c.trust},
                                   {"HTTPS_PROXY", c.proxy}}});
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.err.find(kProxyPassword), std::string::npos);
    if (c.cause.empty()) {
      EXPECT_EQ(ended.status, 0) << ended.err;
      EXPECT_EQ(ended.out, "{\n  \"users\": [\n    {\n      \"name\": \"alice\"\n    }\n  ]\n}\n");
      continue;
    }
    EXPECT_EQ(ended.status, 1);
    EXPECT_NE(ended.err.find("  causé par : " + c.cause), std::string::npos) << ended.err;
  }
  EXPECT_EQ(server.received().size(), 1u);
}

}  // namespace
}  // namespace tovra::testing
