// TLS against servers on loopback with certificates of a private CA: verification, its
// failures, SNI and ALPN, tunnels through proxies, and redirects between http and https.
#include "cli/client/http/tls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "cli/client/http/client.h"
#include "cli/client/http/strings.h"
#include "support/certificates.h"
#include "support/proxies.h"
#include "support/recording_proxy.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace tovra::http {
namespace {

using testing::Pki;
using testing::Received;
using testing::RecordingProxy;
using testing::Reply;
using testing::reply;
using testing::ScriptedServer;

using Variables = std::vector<std::pair<std::string, std::string>>;

class Tls : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pki_.ok()); }

  std::unique_ptr<ScriptedServer> serve(const std::string& cert, const std::string& key,
                                        ScriptedServer::Script script = nullptr) {
    ScriptedServer::Options options;
    options.tls = testing::server_tls(cert, key);
    EXPECT_NE(options.tls, nullptr);
    if (!script) script = [](const Received&, int) { return reply(200, "{\"secure\":true}"); };
    return std::make_unique<ScriptedServer>(std::move(script), options);
  }

  Client client(Variables variables) {
    auto built = Client::build(Environment::from_pairs(std::move(variables)));
    EXPECT_TRUE(built) << built.error().text;
    return std::move(*built);
  }

  Variables trusting_ca() { return {{"SSL_CERT_FILE", pki_.ca()}}; }

  static Request get(std::string url) {
    return Request{"GET", std::move(url), {{"Authorization", "Bearer secret-token"}}, std::nullopt};
  }

  Pki pki_;
};

TEST_F(Tls, TrustedServerAnswersByNameAndByAddress) {
  auto server = serve(pki_.server_cert(), pki_.server_key());
  Client https = client(trusting_ca());
  for (std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto answer = https.send(
        get("https://" + host + ":" + std::to_string(server->port()) + "/tovra/admin/users"));
    ASSERT_TRUE(answer) << answer.error().text << " / "
                        << (answer.error().causes.empty() ? "" : answer.error().causes.back());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body.view(), "{\"secure\":true}");
    // The name goes in SNI; an address does not.
    EXPECT_EQ(server->server_name(), host == "localhost" ? "localhost" : "");
    // h2 first, then http/1.1.
    EXPECT_EQ(server->offered_alpn(), std::string("\x02h2\x08http/1.1", 12));
  }
  auto received = server->received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0].head.rfind("GET /tovra/admin/users HTTP/1.1\r\nauthorization: Bearer "
                                   "secret-token\r\naccept: */*\r\nhost: localhost:",
                                   0),
            0u);
}

TEST_F(Tls, VerificationFailuresNameTheReason) {
  struct Case {
    const char* name;
    std::string cert, key;
    Variables variables;
    std::string cause;
  } cases[] = {
      {"untrusted CA",
       pki_.server_cert(),
       pki_.server_key(),
       {{"SSL_CERT_FILE", "/nonexistent/ca.pem"}},
       "invalid peer certificate: unable to get local issuer certificate"},
      {"expired", pki_.expired_cert(), pki_.expired_key(), trusting_ca(),
       "invalid peer certificate: certificate has expired"},
      {"wrong host", pki_.wrong_host_cert(), pki_.wrong_host_key(), trusting_ca(),
       "invalid peer certificate: hostname mismatch"},
      {"self-signed", pki_.self_signed_cert(), pki_.self_signed_key(), trusting_ca(),
       "invalid peer certificate: self-signed certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = serve(c.cert, c.key);
    Client https = client(c.variables);
    std::string url = "https://localhost:" + std::to_string(server->port()) + "/x";
    auto answer = https.send(get(url));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "error sending request for url (" + url + ")");
    EXPECT_EQ(answer.error().causes, (std::vector<std::string>{"client error (Connect)", c.cause}));
    EXPECT_TRUE(server->received().empty());
  }
}

// A host is checked against the certificate's subject alternative names only: a common name
// that spells the host, with no name of that kind beside it, does not make the certificate its.
TEST_F(Tls, CommonNamesAreNotHostNames) {
  struct Case {
    const char* name;
    std::string subject, extensions, host, cause;
  } cases[] = {
      {"no alternative names", "/CN=localhost", "", "localhost",
       "invalid peer certificate: hostname mismatch"},
      {"alternative names of another kind", "/CN=localhost", "subjectAltName = IP:127.0.0.1\n",
       "localhost", "invalid peer certificate: hostname mismatch"},
      {"an address as the common name", "/CN=127.0.0.1", "", "127.0.0.1",
       "invalid peer certificate: IP address mismatch"},
      {"the name among the alternative names", "/CN=elsewhere.example",
       "subjectAltName = DNS:localhost\n", "localhost", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto issued = pki_.issue(c.name[0] == 'n' ? "bare" : "other", c.subject, c.extensions);
    ASSERT_TRUE(issued);
    auto server = serve(issued->certificate_file, issued->key_file);
    Client https = client(trusting_ca());
    auto answer = https.send(get("https://" + c.host + ":" + std::to_string(server->port()) + "/"));
    if (c.cause.empty()) {
      ASSERT_TRUE(answer) << answer.error().causes.back();
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().causes, (std::vector<std::string>{"client error (Connect)", c.cause}));
    EXPECT_TRUE(server->received().empty());
  }
}

// "api.example.test." is the absolute form of "api.example.test": the certificate for the name
// fits, and the server is told the name without its dot. The name is never resolved: the
// request goes through a proxy on loopback, whose tunnels all lead to loopback.
TEST_F(Tls, AbsoluteHostNamesAreTheNameWithoutTheDot) {
  auto issued = pki_.issue("api", "/CN=api", "subjectAltName = DNS:api.example.test\n");
  ASSERT_TRUE(issued);
  auto server = serve(issued->certificate_file, issued->key_file);
  RecordingProxy proxy;
  Variables variables = trusting_ca();
  variables.push_back({"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())});
  Client https = client(variables);
  for (std::string host : {"api.example.test.", "api.example.test", "API.Example.Test."}) {
    SCOPED_TRACE(host);
    auto answer = https.send(
        get("https://" + host + ":" + std::to_string(server->port()) + "/tovra/admin/users"));
    ASSERT_TRUE(answer) << answer.error().causes.back();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(server->server_name(), "api.example.test");
  }
  // A dot is a label separator only once: two make another name, which fits no certificate.
  auto doubled =
      https.send(get("https://api.example.test..:" + std::to_string(server->port()) + "/"));
  EXPECT_FALSE(doubled);
}

TEST_F(Tls, SlowLongBodiesArriveWhole) {
  constexpr size_t kSize = 6u << 20;
  std::string body(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) body[i] = static_cast<char>((i * 131) >> 7);
  auto server = serve(pki_.server_cert(), pki_.server_key(), [&](const Received&, int) {
    testing::Reply slow{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n" +
                        body};
    slow.piece = 128 * 1024;
    return slow;
  });
  Client https = client(trusting_ca());
  auto answer = https.send(get(server->url("/slow")));
  ASSERT_TRUE(answer) << answer.error().text;
  ASSERT_EQ(answer->body.size(), kSize);
  EXPECT_TRUE(answer->body.view() == body);
}

TEST_F(Tls, WrongAddressIsAMismatchToo) {
  // The certificate names 127.0.0.1 and ::1 but not 127.0.0.2 (which is loopback as well).
  auto server = serve(pki_.wrong_host_cert(), pki_.wrong_host_key());
  Client https = client(trusting_ca());
  auto answer = https.send(get(server->url("/")));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().causes.back(), "invalid peer certificate: IP address mismatch");
}

TEST_F(Tls, AlertsFromTheServerAreReported) {
  // A TLS 1.2 server that insists on a client certificate, which we never send.
  auto context = testing::server_tls(pki_.server_cert(), pki_.server_key());
  ASSERT_NE(context, nullptr);
  SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  ScriptedServer::Options options;
  options.tls = context;
  ScriptedServer server([](const Received&, int) { return reply(200, "{}"); }, options);
  Client https = client(trusting_ca());
  auto answer = https.send(get(server.url("/")));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().causes,
            (std::vector<std::string>{"client error (Connect)",
                                      "received fatal alert: handshake failure"}));
}

TEST_F(Tls, Tls12ServersAreAccepted) {
  auto context = testing::server_tls(pki_.server_cert(), pki_.server_key());
  ASSERT_NE(context, nullptr);
  SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
  ScriptedServer::Options options;
  options.tls = context;
  ScriptedServer server([](const Received&, int) { return reply(200, "{}"); }, options);
  Client https = client(trusting_ca());
  auto answer = https.send(get(server.url("/")));
  ASSERT_TRUE(answer) << answer.error().causes.back();
}

TEST_F(Tls, PlainHttpToATlsPortFails) {
  auto server = serve(pki_.server_cert(), pki_.server_key());
  Client plain = client(trusting_ca());
  auto answer = plain.send(get("http://127.0.0.1:" + std::to_string(server->port()) + "/"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text.rfind("error sending request for url", 0), 0u);
}

TEST_F(Tls, CutOffBodiesAreNotTakenForTheEnd) {
  // Without TLS's close_notify, an end of the connection may be an attacker's cut.
  struct Case {
    const char* name;
    std::string bytes;
    std::string cause;
  } cases[] = {
      {"until close", "HTTP/1.1 200 OK\r\n\r\npartial",
       "peer closed connection without sending TLS close_notify"},
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial",
       "peer closed connection without sending TLS close_notify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = serve(pki_.server_cert(), pki_.server_key(), [&c](const Received&, int) {
      return Reply{c.bytes, Reply::After::Drop};
    });
    Client https = client(trusting_ca());
    auto answer = https.send(get(server->url("/")));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text,
              "request or response body error for url (" + server->url("/") + ")");
    EXPECT_EQ(answer.error().causes, std::vector<std::string>{c.cause});
  }
}

TEST_F(Tls, BodiesEndedByCloseNotifyAreWhole) {
  auto server = serve(pki_.server_cert(), pki_.server_key(), [](const Received&, int) {
    return Reply{"HTTP/1.1 200 OK\r\n\r\nall of it", Reply::After::Close};
  });
  Client https = client(trusting_ca());
  auto answer = https.send(get(server->url("/")));
  ASSERT_TRUE(answer) << answer.error().causes.back();
  EXPECT_EQ(answer->body.view(), "all of it");
}

TEST_F(Tls, RedirectsBetweenHttpsAndHttpAreFollowed) {
  ScriptedServer plain([](const Received&, int) { return reply(200, "{\"plain\":true}"); });
  auto secure = serve(pki_.server_cert(), pki_.server_key(), [&plain](const Received&, int) {
    return reply(302, "", "Location: " + plain.url("/landing") + "\r\n");
  });
  Client https = client(trusting_ca());
  auto answer = https.send(get(secure->url("/start")));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body.view(), "{\"plain\":true}");
  ASSERT_EQ(plain.received().size(), 1u);
  EXPECT_EQ(plain.received()[0].count("authorization"), 0);  // another port
}

TEST_F(Tls, ConnectTunnelThroughARecordingProxy) {
  auto server = serve(pki_.server_cert(), pki_.server_key());
  RecordingProxy proxy;
  Variables variables = trusting_ca();
  variables.push_back(
      {"HTTPS_PROXY", "http://tunnel:pass%21@127.0.0.1:" + std::to_string(proxy.port())});
  Client https = client(variables);
  std::string url = "https://localhost:" + std::to_string(server->port()) + "/tovra/admin/users";
  auto answer = https.send(get(url));
  ASSERT_TRUE(answer) << answer.error().causes.back();
  EXPECT_EQ(answer->status, 200);
  auto seen = proxy.received();
  ASSERT_EQ(seen.size(), 1u);
  std::string authority = "localhost:" + std::to_string(server->port());
  EXPECT_EQ(seen[0].request_line(), "CONNECT " + authority + " HTTP/1.1");
  EXPECT_EQ(seen[0].field("host"), authority);
  EXPECT_EQ(seen[0].field("proxy-authorization"), "Basic " + base64_encode("tunnel:pass!"));
  // The token travels inside the tunnel only.
  EXPECT_EQ(seen[0].count("authorization"), 0);
  EXPECT_EQ(server->received().at(0).field("authorization"), "Bearer secret-token");
  EXPECT_EQ(server->received().at(0).count("proxy-authorization"), 0);
}

TEST_F(Tls, RefusedTunnelsFailWithTheStatus) {
  struct Case {
    int status;
    std::string cause;
  } cases[] = {
      {407, "unsuccessful tunnel: proxy authentication required (status 407)"},
      {502, "unsuccessful tunnel: the proxy answered with status 502"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    RecordingProxy::Options options;
    options.refuse_status = c.status;
    RecordingProxy proxy(options);
    Variables variables = trusting_ca();
    variables.push_back({"HTTPS_PROXY", "127.0.0.1:" + std::to_string(proxy.port())});
    Client https = client(variables);
    auto answer = https.send(get("https://api.example/tovra/admin/users"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text,
              "error sending request for url (https://api.example/tovra/admin/users)");
    EXPECT_EQ(answer.error().causes, (std::vector<std::string>{"client error (Connect)", c.cause}));
  }
}

TEST_F(Tls, HttpsProxySpeaksTlsItselfAndTunnelsTlsInside) {
  auto server = serve(pki_.server_cert(), pki_.server_key());
  RecordingProxy::Options options;
  options.tls = testing::server_tls(pki_.server_cert(), pki_.server_key());
  RecordingProxy proxy(options);
  Variables variables = trusting_ca();
  variables.push_back({"HTTPS_PROXY", "https://localhost:" + std::to_string(proxy.port())});
  Client https = client(variables);
  auto answer = https.send(get("https://localhost:" + std::to_string(server->port()) + "/inner"));
  ASSERT_TRUE(answer) << answer.error().causes.back();
  EXPECT_EQ(answer->body.view(), "{\"secure\":true}");
  EXPECT_EQ(proxy.received().size(), 1u);
  EXPECT_EQ(server->received().at(0).request_line(), "GET /inner HTTP/1.1");
}

TEST_F(Tls, PlainHttpThroughAnHttpsProxy) {
  RecordingProxy::Options options;
  options.tls = testing::server_tls(pki_.server_cert(), pki_.server_key());
  RecordingProxy proxy(options);
  Variables variables = trusting_ca();
  variables.push_back({"HTTP_PROXY", "https://localhost:" + std::to_string(proxy.port())});
  Client client_via_tls = client(variables);
  auto answer = client_via_tls.send(get("http://api.example/tovra/admin/users"));
  ASSERT_TRUE(answer) << answer.error().causes.back();
  EXPECT_EQ(answer->body.view(), "from proxy");
  ASSERT_EQ(proxy.received().size(), 1u);
  EXPECT_EQ(proxy.received()[0].request_line(),
            "GET http://api.example/tovra/admin/users HTTP/1.1");
}

TEST_F(Tls, UntrustedHttpsProxyIsRefused) {
  RecordingProxy::Options options;
  options.tls = testing::server_tls(pki_.self_signed_cert(), pki_.self_signed_key());
  RecordingProxy proxy(options);
  Variables variables = trusting_ca();
  variables.push_back({"HTTP_PROXY", "https://localhost:" + std::to_string(proxy.port())});
  Client client_via_tls = client(variables);
  auto answer = client_via_tls.send(get("http://api.example/"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().causes,
            (std::vector<std::string>{"client error (Connect)",
                                      "invalid peer certificate: self-signed certificate"}));
  EXPECT_TRUE(proxy.received().empty());  // the token never reached it
}

TEST_F(Tls, TunnelThroughTinyproxy) {
  testing::TempDir dir;
  auto tinyproxy = testing::start_tinyproxy(dir);
  if (!tinyproxy) GTEST_SKIP() << "tinyproxy did not start";
  uint16_t port = tinyproxy->port;
  auto server = serve(pki_.server_cert(), pki_.server_key());
  Variables variables = trusting_ca();
  variables.push_back({"https_proxy", "http://127.0.0.1:" + std::to_string(port)});
  Client https = client(variables);
  auto answer = https.send(get(server->url("/through")));
  ASSERT_TRUE(answer) << answer.error().causes.back();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(server->received().at(0).request_line(), "GET /through HTTP/1.1");
}

TEST_F(Tls, HttpUrlsNeedNoTlsContext) {
  // A store that cannot be used for https leaves http alone.
  ScriptedServer plain([](const Received&, int) { return reply(200, "{}"); });
  Client http_only = client({{"SSL_CERT_FILE", "/nonexistent"}});
  auto answer = http_only.send(get(plain.url("/")));
  ASSERT_TRUE(answer) << answer.error().text;
}

}  // namespace
}  // namespace tovra::http
