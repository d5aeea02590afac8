// TLS servers with bad certificates and proxies that refuse the tunnel, through the real binary.
//
// Certificates come from a private CA made with the openssl command in a temporary directory;
// SSL_CERT_FILE names that CA, so that only the fault under test makes a handshake fail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cases.h"
#include "support/case_table.h"
#include "support/certificates.h"
#include "support/loopback.h"

namespace tovra::testing {
namespace {

constexpr std::string_view kErrorPrefix = "Erreur : erreur réseau\n";
// Written in the proxy's URL: it must never be printed, nor its Basic encoding.
constexpr std::string_view kProxyPassword = "pr0xy-S3CR3T-pass";

void write_file(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

ConnectionScript json_answer(std::string body) {
  return [body](Peer& peer) {
    while (peer.read_request()) {
      if (!peer.send(answer(200, "OK", body))) return;
    }
  };
}

void expect_clean_failure(const RunResult& ended, const std::string& err) {
  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.signal, 0);
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(ended.err, err);
  EXPECT_EQ(ended.err.find(kSecretToken), std::string::npos);
}

// A server's certificate that must be refused is refused before anything is sent, the token
// least of all; one that is right lets the command through. A certificate that names the host
// in its common name only is not the host's.
struct CertificateCase {
  const char* name;
  // A certificate of the test PKI ("server", "expired", "self" signed by itself, "wrong" for
  // another host), or with `subject`, one its CA issues with no alternative names.
  const char* certificate;
  const char* subject;
  bool trust_ca;  // SSL_CERT_FILE names the CA, or else the self-signed certificate
  const char* host;
  const char* cause;  // the last line of the error; "" for success
};
void PrintTo(const CertificateCase& c, std::ostream* out) { *out << c.name; }

const CertificateCase kCertificateCases[] = {
    {.name = "signed by the trusted private CA",
     .certificate = "server",
     .subject = nullptr,
     .trust_ca = true,
     .host = "127.0.0.1",
     .cause = ""},
    {.name = "expired",
     .certificate = "expired",
     .subject = nullptr,
     .trust_ca = true,
     .host = "127.0.0.1",
     .cause = "invalid peer certificate: certificate has expired"},
    {.name = "self-signed",
     .certificate = "self",
     .subject = nullptr,
     .trust_ca = true,
     .host = "127.0.0.1",
     .cause = "invalid peer certificate: self-signed certificate"},
    {.name = "for another host",
     .certificate = "wrong",
     .subject = nullptr,
     .trust_ca = true,
     .host = "127.0.0.1",
     .cause = "invalid peer certificate: IP address mismatch"},
    {.name = "signed by a CA nobody trusts",
     .certificate = "server",
     .subject = nullptr,
     .trust_ca = false,
     .host = "127.0.0.1",
     .cause = "invalid peer certificate: unable to get local issuer certificate"},
    {.name = "the host in the common name only",
     .certificate = "common-name",
     .subject = "/CN=localhost",
     .trust_ca = true,
     .host = "localhost",
     .cause = "invalid peer certificate: hostname mismatch"},
};

class HostileTlsCertificates : public ::testing::TestWithParam<CertificateCase> {};

TEST_P(HostileTlsCertificates, AreCheckedBeforeTheTokenIsSent) {
  const CertificateCase& c = GetParam();
  Pki pki;
  ASSERT_TRUE(pki.ok()) << "the openssl command could not make the test certificates";
  TlsIdentity identity = pki.identity(c.certificate);
  if (c.subject != nullptr) {
    auto issued = pki.issue(c.certificate, c.subject, "");
    ASSERT_TRUE(issued);
    identity = *issued;
  }
  auto tls = server_tls(identity);
  ASSERT_NE(tls, nullptr);
  ScriptedServer server(json_answer("{\"backends\":[]}"), {.tls = tls});
  ASSERT_TRUE(server.ok());
  const std::string url = "https://" + std::string(c.host) + ":" + std::to_string(server.port());
  RunResult ended =
      run({.args = {"backends", "list"},
           .env = {{"TOVRA_URL", url},
                   {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                   {"SSL_CERT_FILE", c.trust_ca ? pki.ca() : pki.self_signed_cert()}}});
  if (*c.cause == '\0') {
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.out, "(vide)\n");
    EXPECT_EQ(ended.err, "");
    ASSERT_EQ(server.received().size(), 1u);
    return;
  }
  expect_clean_failure(
      ended, std::string(kErrorPrefix) + "  causé par : error sending request for url (" + url +
                 "/tovra/admin/backends)\n" + "  causé par : client error (Connect)\n" +
                 "  causé par : " + c.cause + "\n");
  EXPECT_TRUE(server.received().empty());
}

INSTANTIATE_TEST_SUITE_P(, HostileTlsCertificates, ::testing::ValuesIn(kCertificateCases),
                         RowName());

TEST(HostileTls, ServersThatDoNotSpeakTls) {
  Pki pki;
  ASSERT_TRUE(pki.ok());
  struct Case {
    std::string name;
    ConnectionScript script;
  };
  const std::vector<Case> cases = {
      {.name = "plain HTTP on an https URL",
       .script =
           [](Peer& peer) {
             peer.send("HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\n\r\n");
             peer.close();
           }},
      {.name = "closed at once", .script = [](Peer& peer) { peer.close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);  // plain TCP: the client's handshake meets whatever it sends
    ASSERT_TRUE(server.ok());
    std::string url = "https://127.0.0.1:" + std::to_string(server.port());
    RunResult ended = run({.args = {"backends", "list"},
                           .env = {{"TOVRA_URL", url},
                                   {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                                   {"SSL_CERT_FILE", pki.ca()}}});
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.out, "");
    const std::string head =
        std::string(kErrorPrefix) + "  causé par : error sending request for url (" + url +
        "/tovra/admin/backends)\n  causé par : client error (Connect)\n  causé par : ";
    EXPECT_EQ(ended.err.substr(0, head.size()), head) << ended.err;
    EXPECT_EQ(std::count(ended.err.begin(), ended.err.end(), '\n'), 4) << ended.err;
    EXPECT_EQ(ended.err.find(kSecretToken), std::string::npos);
  }
}

TEST(HostileTls, ATrustStoreWithOnlyBrokenCertificates) {
  TempDir dir;
  const std::string broken = dir.file("broken.pem");
  write_file(broken,
             "-----BEGIN CERTIFICATE-----\nTm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
  RefusingPort nobody;
  RunResult ended =
      run({.args = {"backends", "list"},
           .env = {{"TOVRA_URL", "https://127.0.0.1:" + std::to_string(nobody.port())},
                   {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                   {"SSL_CERT_FILE", broken}}});
  expect_clean_failure(ended,
                       std::string(kErrorPrefix) +
                           "  causé par : zero valid certificates found in native root store\n");
}

// A typo in SSL_CERT_FILE leaves the store empty: the verification fails, and the error says
// which file was not there rather than reading like a wrong CA.
TEST(HostileTls, ATrustStoreFileThatIsNotThereIsNamed) {
  Pki pki;
  ASSERT_TRUE(pki.ok());
  auto tls = server_tls(pki.identity("server"));
  ASSERT_NE(tls, nullptr);
  ScriptedServer server(json_answer("{\"backends\":[]}"), {.tls = tls});
  ASSERT_TRUE(server.ok());
  TempDir dir;
  const std::string typo = dir.file("ca-certficates.crt");
  const std::string url = "https://localhost:" + std::to_string(server.port());
  RunResult ended = run({.args = {"backends", "list"},
                         .env = {{"TOVRA_URL", url},
                                 {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                                 {"SSL_CERT_FILE", typo}}});
  expect_clean_failure(
      ended, std::string(kErrorPrefix) + "  causé par : error sending request for url (" + url +
                 "/tovra/admin/backends)\n  causé par : client error (Connect)\n"
                 "  causé par : invalid peer certificate: unable to get local issuer certificate\n"
                 "  causé par : could not load certs from file " +
                 typo + ": No such file or directory (os error 2)\n");
  EXPECT_TRUE(server.received().empty());
}

// Certificate "files" that are no files: a plain-http request does not wait on them, and when
// the store cannot be built they are named among the loading errors.
TEST(HostileTls, CertificateFilesThatAreNotFiles) {
  TempDir dir;
  const std::string fifo = dir.file("fifo.pem");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string broken_dir = dir.file("certs");
  ASSERT_EQ(::mkdir(broken_dir.c_str(), 0700), 0);
  write_file(broken_dir + "/0123abcd.0",
             "-----BEGIN CERTIFICATE-----\nTm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
  ScriptedServer server(json_answer("{\"backends\":[]}"));
  ASSERT_TRUE(server.ok());
  for (const std::string& file : {fifo, std::string("/dev/zero"), dir.path()}) {
    SCOPED_TRACE(file);
    RunResult ended = run({.args = {"backends", "list"},
                           .env = {{"TOVRA_URL", server.url()},
                                   {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                                   {"SSL_CERT_FILE", file}},
                           .timeout = std::chrono::milliseconds(10000)});
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.out, "(vide)\n");
  }
  RunResult ended = run({.args = {"backends", "list"},
                         .env = {{"TOVRA_URL", server.url()},
                                 {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                                 {"SSL_CERT_FILE", fifo},
                                 {"SSL_CERT_DIR", broken_dir}},
                         .timeout = std::chrono::milliseconds(10000)});
  expect_clean_failure(ended, std::string(kErrorPrefix) +
                                  "  causé par : could not load certs from file " + fifo +
                                  ": not a regular file\n");
}

// A proxy that answers CONNECT with `status` and closes.
ConnectionScript refusing_proxy(int status, std::string reason, std::string extra = {}) {
  return [=](Peer& peer) {
    if (!peer.read_request()) return;
    peer.send("HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extra +
              "content-length: 0\r\n\r\n");
    peer.close();
  };
}

TEST(HostileProxy, TunnelRefused) {
  struct Case {
    std::string name;
    ConnectionScript proxy;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {.name = "407",
       .proxy = refusing_proxy(407, "Proxy Authentication Required",
                               "proxy-authenticate: Basic realm=\"tovra\"\r\n"),
       .cause = "unsuccessful tunnel: proxy authentication required (status 407)"},
      {.name = "502",
       .proxy = refusing_proxy(502, "Bad Gateway"),
       .cause = "unsuccessful tunnel: the proxy answered with status 502"},
      {.name = "closed before answering",
       .proxy =
           [](Peer& peer) {
             if (peer.read_request()) peer.close();
           },
       .cause = "connection closed before message completed"},
  };
  RefusingPort server;  // never reached: the tunnel fails first
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer proxy(c.proxy);
    ASSERT_TRUE(proxy.ok());
    std::string proxy_url = "http://operator:" + std::string(kProxyPassword) +
                            "@127.0.0.1:" + std::to_string(proxy.port());
    RunResult ended = run({.args = {"backends", "list"},
                           .env = {{"TOVRA_URL", url},
                                   {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                                   {"HTTPS_PROXY", proxy_url}}});
    expect_clean_failure(
        ended, std::string(kErrorPrefix) + "  causé par : error sending request for url (" + url +
                   "/tovra/admin/backends)\n" + "  causé par : client error (Connect)\n" +
                   "  causé par : " + c.cause + "\n");
    EXPECT_EQ(ended.err.find(kProxyPassword), std::string::npos);
    EXPECT_EQ(ended.err.find("b3BlcmF0b3I6"), std::string::npos);  // base64 of "operator:"

    // The proxy got the CONNECT with its own credentials, and never the administrator token.
    std::vector<Received> seen = proxy.received();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].request_line(),
              "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1");
    EXPECT_EQ(seen[0].field("proxy-authorization"), "Basic b3BlcmF0b3I6cHIweHktUzNDUjNULXBhc3M=");
    EXPECT_EQ(seen[0].field("authorization"), std::nullopt);
    EXPECT_EQ(seen[0].head.find(kSecretToken), std::string::npos);
  }
}

}  // namespace
}  // namespace tovra::testing
