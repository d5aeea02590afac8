// The trusted set: PEM scanning, the DER walk, the build-failure rule, directories read by
// hashed name, and parsing only what a verification needs.
#include "cli/client/http/trust_store.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/client/http/socket.h"
#include "cli/client/http/strings.h"
#include "cli/client/http/test_support.h"
#include "cli/client/http/tls.h"

namespace tovra::http {
namespace {

using testing::Pki;
using testing::Received;
using testing::reply;
using testing::ScriptedServer;
using testing::TempDir;

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

std::string pem_of(std::string_view der) {
  std::string encoded = base64_encode(der);
  std::string text = "-----BEGIN CERTIFICATE-----\n";
  for (size_t i = 0; i < encoded.size(); i += 64) text += encoded.substr(i, 64) + "\n";
  return text + "-----END CERTIFICATE-----\n";
}

std::string subject_by_openssl(const std::string& der) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
  if (certificate == nullptr) return "";
  unsigned char* encoded = nullptr;
  int length = i2d_X509_NAME(X509_get_subject_name(certificate), &encoded);
  std::string subject(reinterpret_cast<char*>(encoded), static_cast<size_t>(length));
  OPENSSL_free(encoded);
  X509_free(certificate);
  return subject;
}

class TrustStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki_.ok());
    PemScan scan = scan_pem(testing::read_file(pki_.ca()));
    ASSERT_EQ(scan.certificates.size(), 1u);
    ca_der_ = scan.certificates[0];
    broken_ = dir_.write("broken.pem", pem_of(ca_der_.substr(0, ca_der_.size() - 10)));
  }

  // The hashed name OpenSSL gives the CA in certificate directories.
  std::string ca_hash() {
    std::string output;
    EXPECT_EQ(
        testing::run_program({"openssl", "x509", "-hash", "-noout", "-in", pki_.ca()}, &output), 0);
    return output.substr(0, 8);
  }

  // Verifies the scripted TLS server's certificate against `store` (over a real handshake).
  std::string handshake(TrustStore& store) {
    ScriptedServer::Options options;
    options.tls = testing::server_tls(pki_.server_cert(), pki_.server_key());
    ScriptedServer server([](const Received&, int) { return reply(200, "{}"); }, options);
    auto context = TlsContext::create(store);
    if (!context) return context.error();
    auto socket = connect_tcp("127.0.0.1", server.port(), true);
    if (!socket) return socket.error();
    auto tls =
        TlsStream::connect(context->get(), std::make_unique<SocketStream>(std::move(*socket)),
                           "localhost", false, Alpn::Http1Only);
    return tls ? "ok" : tls.error().front();
  }

  Pki pki_;
  TempDir dir_;
  std::string ca_der_;
  std::string broken_;
};

TEST_F(TrustStoreTest, ScanTakesEveryBlockAndCountsBrokenOnes) {
  std::string ca = pem_of(ca_der_);
  std::string server = testing::read_file(pki_.server_cert());
  struct Case {
    const char* name;
    std::string text;
    size_t certificates;
    size_t rejected;
  } cases[] = {
      {"one", ca, 1, 0},
      {"two with text between", "junk before\n" + ca + "comment\n" + server, 2, 0},
      {"crlf lines",
       [&] {
         std::string crlf;
         for (char c : ca) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }(),
       1, 0},
      {"bad base64", "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n" + ca, 1, 1},
      {"truncated", pem_of(ca_der_.substr(0, ca_der_.size() / 2)), 0, 1},
      {"trailing bytes", pem_of(ca_der_ + "x"), 0, 1},
      {"not a certificate", pem_of(std::string("\x30\x03\x02\x01\x05", 5)), 0, 1},
      {"no end line", "-----BEGIN CERTIFICATE-----\nMIIB\n" + ca, 1, 1},
      {"other blocks ignored", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", 0,
       0},
      {"nothing", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PemScan scan = scan_pem(c.text);
    EXPECT_EQ(scan.certificates.size(), c.certificates);
    EXPECT_EQ(scan.rejected, c.rejected);
  }
}

TEST_F(TrustStoreTest, SubjectIsTheOneOpenSslReads) {
  std::string texts = testing::read_file(pki_.ca()) + testing::read_file(pki_.server_cert()) +
                      testing::read_file(pki_.self_signed_cert()) +
                      testing::read_file(kSystemBundle);
  PemScan scan = scan_pem(texts);
  ASSERT_GE(scan.certificates.size(), 3u);
  EXPECT_EQ(scan.rejected, 0u);
  for (const std::string& der : scan.certificates) {
    auto subject = certificate_subject(der);
    ASSERT_TRUE(subject);
    EXPECT_EQ(std::string(*subject), subject_by_openssl(der));
  }
}

TEST_F(TrustStoreTest, BuildFailsOnlyWhenNothingValidAndSomethingRejected) {
  std::string valid = pki_.ca();
  std::string mixed =
      dir_.write("mixed.pem", testing::read_file(broken_) + testing::read_file(valid));
  struct Case {
    const char* name;
    TrustSources sources;
    std::optional<std::string> error;  // text, when the build fails
    std::vector<std::string> causes = {};
  } cases[] = {
      {"only broken", {{broken_}, {}}, "zero valid certificates found in native root store"},
      {"broken and an unreadable directory",
       {{broken_}, {valid}},
       "could not load certs from dir " + valid + ": Not a directory (os error 20)"},
      {"broken and two loading errors",
       {{broken_, "/nonexistent/file.pem"}, {"/nonexistent/dir"}},
       "could not load certs from file /nonexistent/file.pem: No such file or directory (os error "
       "2)",
       {"could not load certs from dir /nonexistent/dir: No such file or directory (os error 2)"}},
      {"broken with a valid one", {{mixed}, {}}, std::nullopt},
      {"nothing found", {{"/nonexistent/file.pem"}, {"/nonexistent/dir"}}, std::nullopt},
      {"a directory as the file", {{dir_.path()}, {}}, std::nullopt},
      {"no sources", {{}, {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = TrustStore::load(c.sources);
    ASSERT_EQ(store.has_value(), !c.error.has_value());
    if (!c.error) continue;
    EXPECT_EQ(store.error().text, *c.error);
    EXPECT_EQ(store.error().causes, c.causes);
  }
}

// A FIFO without a writer would block the build for ever, a device like /dev/zero would be read
// without end: only regular files are read, and the rest is a loading error naming the path.
TEST_F(TrustStoreTest, OnlyRegularFilesAreRead) {
  std::string fifo = dir_.file("fifo.pem");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string link_to_fifo = dir_.file("link.pem");
  ASSERT_EQ(symlink(fifo.c_str(), link_to_fifo.c_str()), 0);
  // Larger than any real bundle by far; sparse, so it costs no disk.
  std::string huge = dir_.write("huge.pem", testing::read_file(pki_.ca()));
  ASSERT_EQ(truncate(huge.c_str(), off_t{1} << 30), 0);
  TempDir hashed;
  ASSERT_EQ(symlink(fifo.c_str(), hashed.file("0123abcd.0").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", hashed.file("0123abcd.1").c_str()), 0);
  std::string not_regular = ": not a regular file";
  struct Case {
    const char* name;
    TrustSources sources;  // each with a broken certificate, so that the build fails
    std::string error;
    std::vector<std::string> causes = {};
  } cases[] = {
      {"a fifo", {{fifo, broken_}, {}}, "could not load certs from file " + fifo + not_regular},
      {"a link to a fifo",
       {{link_to_fifo, broken_}, {}},
       "could not load certs from file " + link_to_fifo + not_regular},
      {"a device",
       {{"/dev/zero", broken_}, {}},
       "could not load certs from file /dev/zero" + not_regular},
      {"a directory",
       {{hashed.path(), broken_}, {}},
       "could not load certs from file " + hashed.path() + ": Is a directory (os error 21)"},
      {"a huge file",
       {{huge, broken_}, {}},
       "could not load certs from file " + huge + ": File too large (os error 27)"},
      {"a directory's entries",
       {{broken_}, {hashed.path()}},
       "could not load certs from file " + hashed.file("0123abcd.0") + not_regular,
       {"could not load certs from file " + hashed.file("0123abcd.1") + not_regular}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = TrustStore::load(c.sources);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().text, c.error);
    EXPECT_EQ(store.error().causes, c.causes);
  }
  // Beside a valid certificate, they are skipped like any file that cannot be read.
  auto store = TrustStore::load({{fifo, "/dev/zero", huge, pki_.ca()}, {hashed.path()}});
  ASSERT_TRUE(store);
  EXPECT_EQ(handshake(**store), "ok");
}

TEST_F(TrustStoreTest, SourcesFromTheEnvironment) {
  auto only = TrustSources::from_environment(
      Environment::from_pairs({{"SSL_CERT_FILE", "/a.pem"}, {"SSL_CERT_DIR", "/one::/two"}}));
  EXPECT_EQ(only.files, std::vector<std::string>{"/a.pem"});
  EXPECT_EQ(only.directories, (std::vector<std::string>{"/one", "/two"}));
  auto dir_only = TrustSources::from_environment(Environment::from_pairs({{"SSL_CERT_DIR", "/d"}}));
  EXPECT_TRUE(dir_only.files.empty());
  EXPECT_EQ(dir_only.directories, std::vector<std::string>{"/d"});
  auto system = TrustSources::from_environment(Environment());
  if (access(kSystemBundle, R_OK) == 0) {
    EXPECT_EQ(system.files, std::vector<std::string>{kSystemBundle});
    EXPECT_EQ(system.directories, std::vector<std::string>{"/etc/ssl/certs"});
  }
}

TEST_F(TrustStoreTest, BundleCertificatesAreParsedOnlyWhenAsked) {
  std::string bundle =
      dir_.write("bundle.pem", testing::read_file(kSystemBundle) + testing::read_file(pki_.ca()));
  auto store = TrustStore::load({{bundle}, {}});
  ASSERT_TRUE(store);
  size_t indexed = (*store)->indexed();
  EXPECT_GE(indexed, 1u);
  EXPECT_EQ((*store)->parsed(), 0u);
  EXPECT_EQ(handshake(**store), "ok");
  EXPECT_EQ((*store)->indexed(), indexed);
  EXPECT_EQ((*store)->parsed(), 1u);  // the test CA, nothing else
}

TEST_F(TrustStoreTest, DirectoriesAreReadByHashedNameWhenNeeded) {
  TempDir certs;
  std::string hash = ca_hash();
  ASSERT_EQ(hash.size(), 8u);
  ASSERT_EQ(symlink(pki_.ca().c_str(), certs.file(hash + ".0").c_str()), 0);
  ASSERT_EQ(symlink(pki_.ca().c_str(), certs.file(hash + ".1").c_str()), 0);  // the same file again
  // A valid file makes the build succeed at once: the directory waits for a verification.
  auto store = TrustStore::load({{pki_.self_signed_cert()}, {certs.path()}});
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->indexed(), 1u);
  EXPECT_EQ(handshake(**store), "ok");
  EXPECT_EQ((*store)->indexed(), 2u);

  // With no file, the directory is read at build time (the failure rule needs it).
  auto directory_only = TrustStore::load({{}, {certs.path()}});
  ASSERT_TRUE(directory_only);
  EXPECT_EQ((*directory_only)->indexed(), 1u);
  EXPECT_EQ(handshake(**directory_only), "ok");
}

TEST_F(TrustStoreTest, OtherNamesInADirectoryAreNotRead) {
  TempDir certs;
  ASSERT_EQ(symlink(pki_.ca().c_str(), certs.file("test-ca.pem").c_str()), 0);
  auto store = TrustStore::load({{}, {certs.path()}});
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->indexed(), 0u);
  EXPECT_EQ(handshake(**store), "invalid peer certificate: unable to get local issuer certificate");
}

TEST_F(TrustStoreTest, BrokenHashedFileFailsTheBuildWhenAlone) {
  TempDir certs;
  ASSERT_EQ(symlink(broken_.c_str(), certs.file("0123abcd.0").c_str()), 0);
  auto store = TrustStore::load({{}, {certs.path()}});
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().text, "zero valid certificates found in native root store");
}

TEST_F(TrustStoreTest, EmptyStoreFailsEveryVerification) {
  auto store = TrustStore::load({{}, {}});
  ASSERT_TRUE(store);
  EXPECT_EQ(handshake(**store), "invalid peer certificate: unable to get local issuer certificate");
}

}  // namespace
}  // namespace tovra::http
