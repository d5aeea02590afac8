// The trusted set: the build-failure rule, what is read and what is refused, directories read by
// hashed name, issuers found by name whatever their encoding, and parsing only what a
// verification needs.
#include "http/trust_store.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "http/socket.h"
#include "http/tls.h"
#include "support/certificates.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace tovra::http {
namespace {

using testing::kSystemBundle;
using testing::pem_certificate;
using testing::Pki;
using testing::Received;
using testing::reply;
using testing::ScriptedServer;
using testing::TempDir;

class TrustStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki_.ok());
    PemScan scan = scan_pem(testing::read_file(pki_.ca()));
    ASSERT_EQ(scan.certificates.size(), 1u);
    ca_der_ = scan.certificates[0];
    broken_ = dir_.write("broken.pem", pem_certificate(ca_der_.substr(0, ca_der_.size() - 10)));
  }

  // The hashed name OpenSSL gives the CA in certificate directories.
  std::string ca_hash() {
    std::optional<std::string> output =
        testing::openssl({"x509", "-hash", "-noout", "-in", pki_.ca()});
    EXPECT_TRUE(output);
    return output.value_or("").substr(0, 8);
  }

  // Verifies the scripted TLS server's certificate (the test server's, unless another is given)
  // against `store`, over a real handshake.
  std::string handshake(TrustStore& store, std::string cert = "", std::string key = "") {
    ScriptedServer::Options options;
    options.tls = testing::server_tls(cert.empty() ? pki_.server_cert() : cert,
                                      key.empty() ? pki_.server_key() : key);
    if (options.tls == nullptr) return "the server's certificate does not load";
    ScriptedServer server([](const Received&, int) { return reply(200, "{}"); }, options);
    auto context = TlsContext::create(store);
    if (!context) return context.error().text;
    auto socket = connect_tcp("127.0.0.1", server.port(), true);
    if (!socket) return socket.error().text;
    auto tls =
        TlsStream::connect(context->get(), std::make_unique<SocketStream>(std::move(*socket)),
                           "localhost", false, Alpn::Http1Only);
    return tls ? "ok" : tls.error().text;
  }

  Pki pki_;
  TempDir dir_;
  std::string ca_der_;
  std::string broken_;
};

TEST_F(TrustStoreTest, BuildFailsOnlyWhenNothingValidAndSomethingRejected) {
  std::string valid = pki_.ca();
  std::string mixed =
      dir_.write("mixed.pem", testing::read_file(broken_) + testing::read_file(valid));
  // Paths that do not exist, inside the test's own folder.
  const std::string missing_file = dir_.file("missing/file.pem");
  const std::string missing_dir = dir_.file("missing/dir");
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
       {{broken_, missing_file}, {missing_dir}},
       "could not load certs from file " + missing_file +
           ": No such file or directory (os error 2)",
       {"could not load certs from dir " + missing_dir +
        ": No such file or directory (os error 2)"}},
      {"broken with a valid one", {{mixed}, {}}, std::nullopt},
      {"nothing found", {{missing_file}, {missing_dir}}, std::nullopt},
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

// A CA re-issued with its name encoded another way (PrintableString, UTF8String, other case and
// spacing), same key: a leaf names its issuer in one encoding, the trusted copy carries another.
// `openssl verify` accepts such chains, as OpenSSL compares names in a canonical form.
TEST_F(TrustStoreTest, IssuersAreFoundByNameWhateverTheirEncoding) {
  TempDir d;
  using testing::openssl;
  ASSERT_TRUE(openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-out", d.file("ca.key")}));
  // The same CA under `mask` (how req encodes strings) and `common_name`.
  auto make_ca = [&](const std::string& file, const std::string& mask,
                     const std::string& common_name) {
    std::string config = d.write(
        file + ".cnf", "[req]\ndistinguished_name = dn\nprompt = no\nstring_mask = " + mask +
                           "\n[dn]\nO = Tovra\nCN = " + common_name +
                           "\n[ca_ext]\nbasicConstraints = critical, CA:TRUE\n"
                           "keyUsage = critical, keyCertSign, cRLSign\n"
                           "subjectKeyIdentifier = hash\n");
    return openssl({"req", "-x509", "-new", "-key", d.file("ca.key"), "-config", config,
                    "-extensions", "ca_ext", "-days", "30", "-out", d.file(file)});
  };
  ASSERT_TRUE(make_ca("printable.pem", "default", "Tovra Mixed CA"));
  ASSERT_TRUE(make_ca("utf8.pem", "utf8only", "Tovra Mixed CA"));
  ASSERT_TRUE(make_ca("spaced.pem", "utf8only", "TOVRA   mixed ca"));
  ASSERT_TRUE(openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", d.file("leaf.key"), "-subj", "/CN=localhost", "-out",
                       d.file("leaf.csr")}));
  std::string extensions = d.write("leaf.ext",
                                   "subjectAltName = DNS:localhost\nbasicConstraints = CA:FALSE\n"
                                   "authorityKeyIdentifier = keyid\n");
  struct Case {
    std::string trusted, issuer;
  } cases[] = {
      {"printable.pem", "utf8.pem"},
      {"utf8.pem", "printable.pem"},
      {"printable.pem", "spaced.pem"},
  };
  int serial = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trusted + " trusted, leaf issued under " + c.issuer);
    std::string leaf = d.file("leaf-" + c.issuer);
    ASSERT_TRUE(openssl({"x509", "-req", "-in", d.file("leaf.csr"), "-CA", d.file(c.issuer),
                         "-CAkey", d.file("ca.key"), "-set_serial", std::to_string(++serial),
                         "-days", "30", "-extfile", extensions, "-out", leaf}));
    // The fixture: the names differ as bytes, and OpenSSL's own verification takes the chain.
    PemScan trusted = scan_pem(testing::read_file(d.file(c.trusted)));
    PemScan issuer = scan_pem(testing::read_file(d.file(c.issuer)));
    ASSERT_EQ(trusted.certificates.size(), 1u);
    ASSERT_EQ(issuer.certificates.size(), 1u);
    EXPECT_NE(*certificate_subject(trusted.certificates[0]),
              *certificate_subject(issuer.certificates[0]));
    EXPECT_TRUE(openssl({"verify", "-CAfile", d.file(c.trusted), leaf}));

    // A bundle of many certificates, among them the CA in its other encoding.
    std::string bundle =
        dir_.write("bundle-" + c.trusted,
                   testing::read_file(kSystemBundle) + testing::read_file(d.file(c.trusted)));
    auto store = TrustStore::load({{bundle}, {}});
    ASSERT_TRUE(store);
    EXPECT_EQ(handshake(**store, leaf, d.file("leaf.key")), "ok");
    EXPECT_EQ((*store)->parsed(), 1u);  // that CA, and nothing else
  }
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

// The build reads only as far as the first sound certificate, which settles that the client can
// be built: a plain-http run decodes one certificate. The first verification reads the rest of
// the bundle and the files after it, and parses only the certificates of the issuer it needs.
TEST_F(TrustStoreTest, BuildStopsAtTheFirstSoundCertificate) {
  std::string system = testing::read_file(kSystemBundle);
  size_t in_system = scan_pem(system).certificates.size();
  ASSERT_GT(in_system, 10u);
  struct Case {
    const char* name;
    std::vector<std::string> files;
    size_t after_verification;
  } cases[] = {
      {"CA at the end of a bundle",
       {broken_, dir_.write("bundle.pem",
                            testing::read_file(broken_) + system + testing::read_file(pki_.ca()))},
       in_system + 1},
      {"CA in a file after the bundle",
       {dir_.write("system.pem", system), pki_.ca()},
       in_system + 1},
      {"CA first", {pki_.ca(), dir_.write("system2.pem", system)}, in_system + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = TrustStore::load({c.files, {}});
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->indexed(), 1u);
    EXPECT_EQ(handshake(**store), "ok");
    EXPECT_EQ((*store)->indexed(), c.after_verification);
    EXPECT_EQ((*store)->parsed(), 1u);  // the test CA, nothing else
  }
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
