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
#include <string>
#include <vector>

#include "hostile_server.h"
#include "scripted_server.h"

namespace tovra::testing::hostile {
namespace {

constexpr std::string_view kErrorPrefix = "Erreur : erreur réseau\n";
// Written in the proxy's URL: it must never be printed, nor its Basic encoding.
constexpr std::string_view kProxyPassword = "pr0xy-S3CR3T-pass";

void write_file(const std::string& path, std::string_view text) {
  // The temporary stream is flushed and closed at the end of this statement, so an openssl command
  // or a launch that follows reads the whole text.
  std::ofstream(path, std::ios::binary) << text;
}

// The CA, and server certificates signed by it or by nobody, each in <name>.pem / <name>.key.
class Certificates {
 public:
  // The steps build on each other's files: the CA first, then requests, then the certificates
  // signed from them. After the first failing command ok_ stays false and the remaining commands
  // are skipped. Relative names work because openssl runs inside the directory.
  Certificates() {
    const std::string& d = dir_.path();
    if (d.empty()) return;
    write_file(dir_.file("ip.ext"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    write_file(dir_.file("wrong.ext"),
               "subjectAltName=DNS:wrong-host.example\nbasicConstraints=CA:FALSE\n");
    // The "ca" command keeps its records in a database file that must exist beforehand; an empty
    // one means nothing has been issued yet.
    write_file(dir_.file("index.txt"), "");
    // The serial is read as hexadecimal, so the expired certificate gets 0x1000, apart from the 2,
    // 3 and 4 given by hand below.
    write_file(dir_.file("serial"), "1000\n");
    write_file(dir_.file("ca.cnf"),
               "[ca]\ndefault_ca = test\n[test]\ndir = .\ndatabase = index.txt\n"
               "new_certs_dir = .\ncertificate = ca.pem\nprivate_key = ca.key\nserial = serial\n"
               "default_md = sha256\npolicy = any\nunique_subject = no\n"
               "[any]\ncommonName = supplied\n");
    // With -nodes the private keys are written unencrypted, so no command stops to ask for a
    // passphrase.
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes"};
    // Takes its first list by value and returns the extended copy, so `ec` stays unchanged for the
    // next command. Nested calls give the order: subcommand, key options, then file names and
    // subject.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    ok_ = openssl(
        d, with(with({"req", "-x509"}, ec), {"-keyout", "ca.key", "-out", "ca.pem", "-days", "3650",
                                             "-subj", "/CN=Tovra Hostile Test CA"}));
    // The three requests have the same subject, which names no host. What sets the certificates
    // apart is added at signing: the extension file and the validity dates.
    for (const char* name : {"good", "wrong", "expired"}) {
      ok_ = ok_ && openssl(d, with(with({"req", "-new"}, ec),
                                   {"-keyout", std::string(name) + ".key", "-out",
                                    std::string(name) + ".csr", "-subj", "/CN=tovra test server"}));
    }
    ok_ = ok_ &&
          openssl(d, {"x509", "-req", "-in", "good.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                      "-set_serial", "2", "-days", "30", "-extfile", "ip.ext", "-out", "good.pem"});
    // Same CA and same validity as the good certificate; only the alternative name differs, so a
    // refusal can come from the name check alone.
    ok_ = ok_ && openssl(d, {"x509", "-req", "-in", "wrong.csr", "-CA", "ca.pem", "-CAkey",
                             "ca.key", "-set_serial", "3", "-days", "30", "-extfile", "wrong.ext",
                             "-out", "wrong.pem"});
    // x509 cannot back-date; the CA command can, to a validity that ended long ago.
    ok_ = ok_ && openssl(d, {"ca", "-batch", "-config", "ca.cnf", "-in", "expired.csr",
                             "-startdate", "20200101000000Z", "-enddate", "20200201000000Z",
                             "-extfile", "ip.ext", "-notext", "-out", "expired.pem"});
    ok_ = ok_ && openssl(d, with(with({"req", "-x509"}, ec),
                                 {"-keyout", "self.key", "-out", "self.pem", "-days", "30", "-subj",
                                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}));
    // The host in the common name only, as certificates were made before alternative names.
    write_file(dir_.file("bare.ext"), "basicConstraints=CA:FALSE\n");
    ok_ = ok_ && openssl(d, with(with({"req", "-new"}, ec),
                                 {"-keyout", "common-name.key", "-out", "common-name.csr", "-subj",
                                  "/CN=localhost"}));
    // Signed by the test CA and in date, so the chain holds and the missing alternative name is
    // the one fault left.
    ok_ = ok_ && openssl(d, {"x509", "-req", "-in", "common-name.csr", "-CA", "ca.pem", "-CAkey",
                             "ca.key", "-set_serial", "4", "-days", "30", "-extfile", "bare.ext",
                             "-out", "common-name.pem"});
  }

  bool ok() const { return ok_; }
  // Only builds paths and does not check that they exist. The names that have both files are good,
  // wrong, expired, self and common-name.
  TlsIdentity identity(std::string_view name) const {
    return {dir_.file(std::string(name) + ".pem"), dir_.file(std::string(name) + ".key")};
  }
  std::string ca_file() const { return dir_.file("ca.pem"); }
  std::string file(std::string_view name) const { return dir_.file(name); }

 private:
  TempDir dir_;
  // Stays false when there is no temporary directory, since the constructor then returns before
  // running anything.
  bool ok_ = false;
};

// Answers every request on a connection until the client leaves or falls silent. The body is
// captured by value because the script runs later, on the server's own threads.
Script json_answer(std::string body) {
  return [body](Peer& peer) {
    while (peer.read_request()) {
      if (!peer.send(answer(200, "OK", body))) return;
    }
  };
}

// The error text is compared whole, so one extra or missing cause line fails the test. Status 1
// also rules out a death by signal, which would be reported as -1.
void expect_clean_failure(const Ended& ended, const std::string& err) {
  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.signal, 0);
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(ended.err, err);
  EXPECT_EQ(ended.err.find(kSecretToken), std::string::npos);
}

TEST(HostileTls, CertificatesThatMustBeRefused) {
  Certificates certificates;
  ASSERT_TRUE(certificates.ok()) << "the openssl command could not make the test certificates";

  // `identity` picks what the server presents and `cert_file` what the client trusts. "good"
  // appears with both stores: it succeeds with the CA and is refused with the other, which pins
  // that refusal on trust.
  struct TlsCase {
    std::string name;
    std::string identity;
    std::string cert_file;  // SSL_CERT_FILE
    int status;
    std::string cause;  // the last line; empty for success
  };
  const std::string ca = certificates.ca_file();
  const std::vector<TlsCase> cases = {
      {"signed by the trusted private CA", "good", ca, 0, ""},
      {"expired", "expired", ca, 1, "invalid peer certificate: certificate has expired"},
      {"self-signed", "self", ca, 1, "invalid peer certificate: self-signed certificate"},
      {"for another host", "wrong", ca, 1, "invalid peer certificate: IP address mismatch"},
      {"signed by a CA nobody trusts", "good", certificates.identity("self").certificate_file, 1,
       "invalid peer certificate: unable to get local issuer certificate"},
  };
  for (const TlsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps the recorded heads to those of a single run.
    Server server(json_answer("{\"backends\":[]}"), certificates.identity(c.identity));
    ASSERT_TRUE(server.ok());
    Ended ended = launch({.args = {"backends", "list"},
                          .env = {{"TOVRA_URL", server.url()},
                                  {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                                  {"SSL_CERT_FILE", c.cert_file}}});
    if (c.status == 0) {
      EXPECT_EQ(ended.status, 0) << ended.err;
      EXPECT_EQ(ended.out, "(vide)\n");
      EXPECT_EQ(ended.err, "");
      // Exactly one request: a retry or a second probe would show up here.
      ASSERT_EQ(server.heads().size(), 1u);
      continue;
    }
    expect_clean_failure(
        ended, std::string(kErrorPrefix) + "  causé par : error sending request for url (" +
                   server.url() + "/tovra/admin/backends)\n" +
                   "  causé par : client error (Connect)\n" + "  causé par : " + c.cause + "\n");
    // A refused certificate means nothing was sent, the token least of all.
    EXPECT_TRUE(server.heads().empty());
  }
}

// A certificate that names the host in its common name only is not the host's.
TEST(HostileTls, CommonNameWithoutAlternativeNames) {
  Certificates certificates;
  ASSERT_TRUE(certificates.ok());
  Server server(json_answer("{\"backends\":[]}"), certificates.identity("common-name"));
  ASSERT_TRUE(server.ok());
  const std::string url = "https://localhost:" + std::to_string(server.port());
  Ended ended = launch({.args = {"backends", "list"},
                        .env = {{"TOVRA_URL", url},
                                {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                                {"SSL_CERT_FILE", certificates.ca_file()}}});
  expect_clean_failure(ended, std::string(kErrorPrefix) +
                                  "  causé par : error sending request for url (" + url +
                                  "/tovra/admin/backends)\n  causé par : client error (Connect)\n" +
                                  "  causé par : invalid peer certificate: hostname mismatch\n");
  EXPECT_TRUE(server.heads().empty());
}

TEST(HostileTls, ServersThatDoNotSpeakTls) {
  Certificates certificates;
  ASSERT_TRUE(certificates.ok());
  struct Case {
    std::string name;
    Script script;
  };
  const std::vector<Case> cases = {
      {"plain HTTP on an https URL",
       [](Peer& peer) {
         // Sent without reading first: the client opens with a TLS handshake message, not an HTTP
         // head, so read_request would have no request to return.
         peer.send("HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\n\r\n");
         peer.close();
       }},
      {"closed at once", [](Peer& peer) { peer.close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server(c.script);  // plain TCP: the client's handshake meets whatever it sends
    ASSERT_TRUE(server.ok());
    // server.url() would begin with http here, as this server has no TLS identity; the https
    // scheme is what makes the client start a handshake.
    std::string url = "https://127.0.0.1:" + std::to_string(server.port());
    Ended ended = launch({.args = {"backends", "list"},
                          .env = {{"TOVRA_URL", url},
                                  {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                                  {"SSL_CERT_FILE", certificates.ca_file()}}});
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.out, "");
    // The last cause depends on how the handshake broke, so the text is fixed only up to its
    // start.
    const std::string head =
        std::string(kErrorPrefix) + "  causé par : error sending request for url (" + url +
        "/tovra/admin/backends)\n  causé par : client error (Connect)\n  causé par : ";
    EXPECT_EQ(ended.err.substr(0, head.size()), head) << ended.err;
    // Four newlines: the error line, the request line, the Connect line and one final cause. A
    // cause spread over two lines, or a further one, would make five.
    EXPECT_EQ(std::count(ended.err.begin(), ended.err.end(), '\n'), 4) << ended.err;
    EXPECT_EQ(ended.err.find(kSecretToken), std::string::npos);
  }
}

TEST(HostileTls, ATrustStoreWithOnlyBrokenCertificates) {
  TempDir dir;
  const std::string broken = dir.file("broken.pem");
  write_file(broken,
             "-----BEGIN CERTIFICATE-----\nTm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
  // If the broken store were accepted, the run would go on to a refused connection and report a
  // Connect cause instead of the text expected below.
  RefusingPort nobody;
  Ended ended = launch({.args = {"backends", "list"},
                        .env = {{"TOVRA_URL", "https://127.0.0.1:" + std::to_string(nobody.port())},
                                {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                                {"SSL_CERT_FILE", broken}}});
  expect_clean_failure(ended,
                       std::string(kErrorPrefix) +
                           "  causé par : zero valid certificates found in native root store\n");
}

// Certificate "files" that are no files: a plain-http request does not wait on them, and when
// the store cannot be built they are named among the loading errors.
TEST(HostileTls, CertificateFilesThatAreNotFiles) {
  TempDir dir;
  const std::string fifo = dir.file("fifo.pem");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a program that simply opened it would hang until the timeout.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string broken_dir = dir.file("certs");
  ASSERT_EQ(::mkdir(broken_dir.c_str(), 0700), 0);
  // Eight hexadecimal digits, a dot and a number is the file name form OpenSSL looks up in a
  // certificate directory.
  write_file(broken_dir + "/0123abcd.0",
             "-----BEGIN CERTIFICATE-----\nTm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
  Server server(json_answer("{\"backends\":[]}"));
  ASSERT_TRUE(server.ok());
  // Three ways a path can fail to be a regular file: one that blocks, one that never ends and one
  // that is a directory. The server speaks plain HTTP, so the request must succeed with each.
  for (const std::string& file : {fifo, std::string("/dev/zero"), dir.path()}) {
    SCOPED_TRACE(file);
    Ended ended = launch({.args = {"backends", "list"},
                          .env = {{"TOVRA_URL", server.url()},
                                  {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                                  {"SSL_CERT_FILE", file}},
                          .timeout = std::chrono::milliseconds(10000)});
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.out, "(vide)\n");
  }
  // The same plain-http request as above, but SSL_CERT_DIR now offers one unusable certificate.
  // The run is expected to fail, and to name the FIFO as the file it could not load.
  Ended ended = launch({.args = {"backends", "list"},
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
Script refusing_proxy(int status, std::string reason, std::string extra = {}) {
  // Captures by copy, since the script runs long after the arguments are gone.
  return [=](Peer& peer) {
    if (!peer.read_request()) return;
    // `extra` goes in directly after the status line, so each header in it must bring its own line
    // ending. With 502 and no extra the head is the status line, content-length: 0 and the blank
    // line.
    peer.send("HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extra +
              "content-length: 0\r\n\r\n");
    peer.close();
  };
}

TEST(HostileProxy, TunnelRefused) {
  struct Case {
    std::string name;
    Script proxy;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"407",
       refusing_proxy(407, "Proxy Authentication Required",
                      "proxy-authenticate: Basic realm=\"tovra\"\r\n"),
       "unsuccessful tunnel: proxy authentication required (status 407)"},
      {"502", refusing_proxy(502, "Bad Gateway"),
       "unsuccessful tunnel: the proxy answered with status 502"},
      {"closed before answering",
       [](Peer& peer) {
         // The CONNECT is read before closing, so that its head is recorded; the checks on the
         // proxy's heads below hold for this case too.
         if (peer.read_request()) peer.close();
       },
       "connection closed before message completed"},
  };
  RefusingPort server;  // never reached: the tunnel fails first
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server proxy(c.proxy);
    ASSERT_TRUE(proxy.ok());
    // The user and password in the URL are what the client turns into Basic proxy credentials.
    std::string proxy_url = "http://operator:" + std::string(kProxyPassword) +
                            "@127.0.0.1:" + std::to_string(proxy.port());
    Ended ended = launch({.args = {"backends", "list"},
                          .env = {{"TOVRA_URL", url},
                                  {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                                  {"HTTPS_PROXY", proxy_url}}});
    expect_clean_failure(
        ended, std::string(kErrorPrefix) + "  causé par : error sending request for url (" + url +
                   "/tovra/admin/backends)\n" + "  causé par : client error (Connect)\n" +
                   "  causé par : " + c.cause + "\n");
    EXPECT_EQ(ended.err.find(kProxyPassword), std::string::npos);
    // Base64 turns 3 bytes into 4 characters, so these 9 bytes give 12 whole characters with no
    // padding. Any encoding of the user and password together therefore starts with them, whatever
    // the password is.
    EXPECT_EQ(ended.err.find("b3BlcmF0b3I6"), std::string::npos);  // base64 of "operator:"

    // The proxy got the CONNECT with its own credentials, and never the administrator token.
    std::vector<std::string> heads = proxy.heads();
    // Fatal on a mismatch, because the checks below index heads[0].
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].substr(0, heads[0].find("\r\n")),
              "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1");
    EXPECT_EQ(header_value(heads[0], "proxy-authorization"),
              "Basic b3BlcmF0b3I6cHIweHktUzNDUjNULXBhc3M=");
    // The header must be absent altogether; one with an empty value would not equal nullopt.
    EXPECT_EQ(header_value(heads[0], "authorization"), std::nullopt);
    // Searches the whole head, so the token is found under any header name or in the request line.
    EXPECT_EQ(heads[0].find(kSecretToken), std::string::npos);
  }
}

}  // namespace
}  // namespace tovra::testing::hostile
