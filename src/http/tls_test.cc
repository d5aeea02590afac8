// TLS against servers on loopback with certificates of a private CA: verification and its
// failures, SNI and ALPN, how bodies end, and redirects between http and https. Tunnels through
// proxies are in proxy_test.cc.
#include "http/tls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <ostream>

#include "http/client.h"
#include "support/case_table.h"
#include "support/certificates.h"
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
using testing::TlsIdentity;

using Variables = std::vector<std::pair<std::string, std::string>>;

// A private CA for each test, TLS servers with its certificates, and clients that trust it.
class TlsFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pki_.ok()); }

  std::unique_ptr<ScriptedServer> serve(const TlsIdentity& identity,
                                        ScriptedServer::Script script = nullptr) {
    auto tls = testing::server_tls(identity);
    EXPECT_NE(tls, nullptr);
    if (!script) script = [](const Received&, int) { return reply(200, "{\"secure\":true}"); };
    return std::make_unique<ScriptedServer>(std::move(script), ScriptedServer::Options{.tls = tls});
  }

  Client client(Variables variables) {
    auto built = Client::build(Environment::from_pairs(std::move(variables)));
    EXPECT_TRUE(built) << built.error().text;
    return std::move(*built);
  }

  Variables trusting_ca() { return {{"SSL_CERT_FILE", pki_.ca()}}; }
  // A store file that does not exist, inside the test's own folder.
  std::string missing_file() const { return dir_.file("missing/ca.pem"); }

  static Request get(std::string url) {
    return Request{"GET", std::move(url), {{"Authorization", "Bearer secret-token"}}, std::nullopt};
  }

  Pki pki_;
  testing::TempDir dir_;
};

using Tls = TlsFixture;

TEST_F(Tls, TrustedServerAnswersByNameAndByAddress) {
  auto server = serve(pki_.identity("server"));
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

// The server's certificate against the trust and the host of the URL: either the request goes
// through, or the handshake fails naming the reason, before anything of the request is sent.
// A host is checked against the certificate's subject alternative names only: a common name that
// spells the host, with no name of that kind beside it, does not make the certificate its.
struct CertificateCase {
  const char* name;
  // A certificate of the test PKI ("server", "expired", "wrong" for other.example, "self" signed
  // by itself), or with `subject`, one issued by its CA for this case.
  const char* certificate;
  const char* subject;
  const char* extensions;
  bool trusted_ca;  // SSL_CERT_FILE names the test CA, or the system's bundle, which lacks it
  const char* host;
  const char* cause;  // the last cause; "" when the request goes through
};
void PrintTo(const CertificateCase& c, std::ostream* out) { *out << c.name; }

const CertificateCase kCertificateCases[] = {
    {"untrusted CA", "server", nullptr, nullptr, false, "localhost",
     "invalid peer certificate: unable to get local issuer certificate"},
    {"expired", "expired", nullptr, nullptr, true, "localhost",
     "invalid peer certificate: certificate has expired"},
    {"wrong host", "wrong", nullptr, nullptr, true, "localhost",
     "invalid peer certificate: hostname mismatch"},
    {"wrong address", "wrong", nullptr, nullptr, true, "127.0.0.1",
     "invalid peer certificate: IP address mismatch"},
    {"self-signed", "self", nullptr, nullptr, true, "localhost",
     "invalid peer certificate: self-signed certificate"},
    {"no alternative names", "issued", "/CN=localhost", "", true, "localhost",
     "invalid peer certificate: hostname mismatch"},
    {"alternative names of another kind", "issued", "/CN=localhost",
     "subjectAltName = IP:127.0.0.1\n", true, "localhost",
     "invalid peer certificate: hostname mismatch"},
    {"an address as the common name", "issued", "/CN=127.0.0.1", "", true, "127.0.0.1",
     "invalid peer certificate: IP address mismatch"},
    {"the name among the alternative names", "issued", "/CN=elsewhere.example",
     "subjectAltName = DNS:localhost\n", true, "localhost", ""},
};

class ServerCertificates : public TlsFixture,
                           public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(ServerCertificates, AreVerifiedBeforeAnythingIsSent) {
  const CertificateCase& c = GetParam();
  TlsIdentity identity = pki_.identity(c.certificate);
  if (c.subject != nullptr) {
    auto issued = pki_.issue(c.certificate, c.subject, c.extensions);
    ASSERT_TRUE(issued);
    identity = *issued;
  }
  auto server = serve(identity);
  Client https =
      client({{"SSL_CERT_FILE", c.trusted_ca ? pki_.ca() : std::string(testing::kSystemBundle)}});
  std::string url = "https://" + std::string(c.host) + ":" + std::to_string(server->port()) + "/x";
  auto answer = https.send(get(url));
  if (*c.cause == '\0') {
    ASSERT_TRUE(answer) << answer.error().causes.back();
    EXPECT_EQ(server->received().size(), 1u);
    return;
  }
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "error sending request for url (" + url + ")");
  EXPECT_EQ(answer.error().causes, (std::vector<std::string>{"client error (Connect)", c.cause}));
  EXPECT_TRUE(server->received().empty());
}

INSTANTIATE_TEST_SUITE_P(, ServerCertificates, ::testing::ValuesIn(kCertificateCases),
                         testing::RowName());

// "api.example.test." is the absolute form of "api.example.test": the certificate for the name
// fits, and the server is told the name without its dot. The name is never resolved: the
// request goes through a proxy on loopback, whose tunnels all lead to loopback.
// A verification that fails names each trusted source that could not be read or gave no
// certificate, after the verification's own cause: a typo in SSL_CERT_FILE does not read like a
// wrong CA. A source that gave nothing does not matter when the verification passes.
TEST_F(Tls, AFailedVerificationNamesTheSourcesThatGaveNothing) {
  testing::TempDir dir;
  const std::string missing_file = dir.file("missing.pem");
  const std::string no_certificate = dir.write("notes.pem", "not a certificate\n");
  const std::string missing_directory = dir.file("missing");
  const std::string empty_directory = dir.file("empty");
  ASSERT_EQ(::mkdir(empty_directory.c_str(), 0700), 0);
  const std::string wrong_ca = testing::kSystemBundle;
  struct Case {
    const char* name;
    Variables variables;
    std::vector<std::string> notes;  // after the verification's cause; empty: it passes
  } cases[] = {
      {"a file that does not exist",
       {{"SSL_CERT_FILE", missing_file}},
       {"could not load certs from file " + missing_file +
        ": No such file or directory (os error 2)"}},
      {"a file without a certificate",
       {{"SSL_CERT_FILE", no_certificate}},
       {"could not load certs from file " + no_certificate + ": no valid certificate found"}},
      {"a directory that does not exist",
       {{"SSL_CERT_DIR", missing_directory}},
       {"could not load certs from dir " + missing_directory +
        ": No such file or directory (os error 2)"}},
      {"an empty directory",
       {{"SSL_CERT_DIR", empty_directory}},
       {"could not load certs from dir " + empty_directory + ": no valid certificate found"}},
      {"a wrong CA beside a directory that does not exist",
       {{"SSL_CERT_FILE", wrong_ca}, {"SSL_CERT_DIR", missing_directory}},
       {"could not load certs from dir " + missing_directory +
        ": No such file or directory (os error 2)"}},
      {"the right CA beside a directory that does not exist",
       {{"SSL_CERT_FILE", pki_.ca()}, {"SSL_CERT_DIR", missing_directory}},
       {}},
  };
  auto server = serve(pki_.identity("server"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client https = client(c.variables);
    auto answer = https.send(get("https://localhost:" + std::to_string(server->port()) + "/x"));
    if (c.notes.empty()) {
      EXPECT_TRUE(answer) << answer.error().causes.back();
      continue;
    }
    ASSERT_FALSE(answer);
    std::vector<std::string> causes = {
        "client error (Connect)",
        "invalid peer certificate: unable to get local issuer certificate"};
    causes.insert(causes.end(), c.notes.begin(), c.notes.end());
    EXPECT_EQ(answer.error().causes, causes);
  }
}

TEST_F(Tls, AbsoluteHostNamesAreTheNameWithoutTheDot) {
  auto issued = pki_.issue("api", "/CN=api", "subjectAltName = DNS:api.example.test\n");
  ASSERT_TRUE(issued);
  auto server = serve(*issued);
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
  auto server = serve(pki_.identity("server"), [&](const Received&, int) {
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

// TLS 1.2 servers: accepted, and when one ends the handshake with an alert (here because it
// insists on a client certificate, which is never sent), the alert is the cause.
struct Tls12Case {
  const char* name;
  bool wants_client_certificate;
  const char* cause;  // "" when the request goes through
};
void PrintTo(const Tls12Case& c, std::ostream* out) { *out << c.name; }

const Tls12Case kTls12Cases[] = {
    {"accepted", false, ""},
    {"an alert is reported", true, "received fatal alert: handshake failure"},
};

class Tls12Servers : public TlsFixture, public ::testing::WithParamInterface<Tls12Case> {};

TEST_P(Tls12Servers, Answer) {
  const Tls12Case& c = GetParam();
  auto context = testing::server_tls(pki_.server_cert(), pki_.server_key());
  ASSERT_NE(context, nullptr);
  SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
  if (c.wants_client_certificate) {
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  ScriptedServer server([](const Received&, int) { return reply(200, "{}"); }, {.tls = context});
  Client https = client(trusting_ca());
  auto answer = https.send(get(server.url("/")));
  if (*c.cause == '\0') {
    ASSERT_TRUE(answer) << answer.error().causes.back();
    EXPECT_EQ(answer->body.view(), "{}");
    return;
  }
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().causes, (std::vector<std::string>{"client error (Connect)", c.cause}));
}

INSTANTIATE_TEST_SUITE_P(, Tls12Servers, ::testing::ValuesIn(kTls12Cases), testing::RowName());

TEST_F(Tls, PlainHttpToATlsPortFails) {
  auto server = serve(pki_.identity("server"));
  Client plain = client(trusting_ca());
  auto answer = plain.send(get("http://127.0.0.1:" + std::to_string(server->port()) + "/"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text.rfind("error sending request for url", 0), 0u);
}

// How a body ends over TLS: at close_notify it is whole; at an end of the connection without
// close_notify it may be an attacker's cut, whether or not the length was announced.
struct BodyEndCase {
  const char* name;
  const char* bytes;
  Reply::After after;
  const char* body;  // the body read whole; nullptr when reading fails with `cause`
  const char* cause;
};
void PrintTo(const BodyEndCase& c, std::ostream* out) { *out << c.name; }

const BodyEndCase kBodyEndCases[] = {
    {"until close_notify", "HTTP/1.1 200 OK\r\n\r\nall of it", Reply::After::Close, "all of it",
     ""},
    {"until a close without close_notify", "HTTP/1.1 200 OK\r\n\r\npartial", Reply::After::Drop,
     nullptr, "peer closed connection without sending TLS close_notify"},
    {"a content-length cut without close_notify",
     "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", Reply::After::Drop, nullptr,
     "peer closed connection without sending TLS close_notify"},
};

class TlsBodyEnds : public TlsFixture, public ::testing::WithParamInterface<BodyEndCase> {};

TEST_P(TlsBodyEnds, AreTold) {
  const BodyEndCase& c = GetParam();
  auto server = serve(pki_.identity("server"), [&c](const Received&, int) {
    return Reply{c.bytes, c.after};
  });
  Client https = client(trusting_ca());
  auto answer = https.send(get(server->url("/")));
  if (c.body != nullptr) {
    ASSERT_TRUE(answer) << answer.error().causes.back();
    EXPECT_EQ(answer->body.view(), c.body);
    return;
  }
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text,
            "request or response body error for url (" + server->url("/") + ")");
  EXPECT_EQ(answer.error().causes, std::vector<std::string>{c.cause});
}

INSTANTIATE_TEST_SUITE_P(, TlsBodyEnds, ::testing::ValuesIn(kBodyEndCases), testing::RowName());

TEST_F(Tls, RedirectsBetweenHttpsAndHttpAreFollowed) {
  ScriptedServer plain([](const Received&, int) { return reply(200, "{\"plain\":true}"); });
  auto secure = serve(pki_.identity("server"), [&plain](const Received&, int) {
    return reply(302, "", "Location: " + plain.url("/landing") + "\r\n");
  });
  Client https = client(trusting_ca());
  auto answer = https.send(get(secure->url("/start")));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body.view(), "{\"plain\":true}");
  ASSERT_EQ(plain.received().size(), 1u);
  EXPECT_EQ(plain.received()[0].count("authorization"), 0);  // another port
}

TEST_F(Tls, HttpUrlsNeedNoTlsContext) {
  // A store that cannot be used for https leaves http alone.
  ScriptedServer plain([](const Received&, int) { return reply(200, "{}"); });
  Client http_only = client({{"SSL_CERT_FILE", missing_file()}});
  auto answer = http_only.send(get(plain.url("/")));
  ASSERT_TRUE(answer) << answer.error().text;
}

}  // namespace
}  // namespace tovra::http
