// The TLS layer, which tovra-ctl loads from beside itself when a connection first needs TLS:
// what a run that needs none does without it, and what an https request says when it is
// missing, broken or of another version.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "cases.h"
#include "support/case_table.h"
#include "support/certificates.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace tovra::testing {
namespace {

constexpr std::string_view kBackends = "{\"backends\":[]}";

// tovra-ctl copied as into an installation of its own, with or without a layer beside it.
class Installation {
 public:
  Installation() {
    namespace fs = std::filesystem;
    fs::create_directories(dir_.file("bin"));
    program_ = dir_.file("bin/tovra-ctl");
    layer_ = dir_.file("bin/" TOVRA_TLS_LAYER_PATH);
    fs::create_directories(fs::path(layer_).parent_path());
    fs::copy_file(tovra_ctl_path(), program_);
  }
  const std::string& program() const { return program_; }
  const std::string& layer() const { return layer_; }

 private:
  TempDir dir_;
  std::string program_;
  std::string layer_;
};

// What the installation holds where the layer belongs.
enum class Layer {
  Built,
  Missing,
  NotAnObject,
  OtherVersion,
  OtherList,
  Foreign,
  NamedPipe,
  Directory,
  Truncated
};

struct LayerCase {
  const char* name;
  Layer layer;
  // What the https request's last cause begins with, after the layer's path; "" for success.
  const char* cause;
};
void PrintTo(const LayerCase& c, std::ostream* out) { *out << c.name; }

const LayerCase kLayerCases[] = {
    {"the layer of this build", Layer::Built, ""},
    {"no layer", Layer::Missing, ": cannot open shared object file: No such file or directory"},
    {"a file that is no shared object", Layer::NotAnObject, ": "},
    {"the layer of another version", Layer::OtherVersion,
     " is not the one of tovra-ctl " TOVRA_VERSION},
    {"the layer of this version with another list of functions", Layer::OtherList,
     " is not the one of tovra-ctl " TOVRA_VERSION},
    {"a shared object without the table", Layer::Foreign,
     " is not the one of tovra-ctl " TOVRA_VERSION},
    // Opening a named pipe waits for a writer that never comes.
    {"a named pipe", Layer::NamedPipe, ": not a regular file"},
    {"a directory", Layer::Directory, ": not a regular file"},
    // Its headers whole, its segments not: mapped past the file's end, they would fault at the
    // loader's first touch.
    {"the layer cut short", Layer::Truncated, ": file too short"},
};

class TlsLayer : public ::testing::TestWithParam<LayerCase> {};

// Help and plain http never need the layer; https either works or fails with the layer's path
// and what is wrong with it, before anything is sent.
TEST_P(TlsLayer, IsNeededByHttpsAlone) {
  const LayerCase& c = GetParam();
  Installation installation;
  namespace fs = std::filesystem;
  switch (c.layer) {
    case Layer::Built:
      fs::copy_file(TOVRA_TLS_LAYER_FILE, installation.layer());
      break;
    case Layer::Missing:
      break;
    case Layer::NotAnObject:
      std::ofstream(installation.layer()) << "not a shared object\n";
      break;
    case Layer::OtherVersion:
      fs::copy_file(TOVRA_OTHER_TLS_LAYER_FILE, installation.layer());
      break;
    case Layer::OtherList:
      fs::copy_file(TOVRA_SAME_VERSION_TLS_LAYER_FILE, installation.layer());
      break;
    case Layer::Foreign:
      fs::copy_file(TOVRA_FOREIGN_OBJECT_FILE, installation.layer());
      break;
    case Layer::NamedPipe:
      ASSERT_EQ(mkfifo(installation.layer().c_str(), 0644), 0);
      break;
    case Layer::Directory:
      fs::create_directory(installation.layer());
      break;
    case Layer::Truncated:
      fs::copy_file(TOVRA_TLS_LAYER_FILE, installation.layer());
      // One page: the headers whole, the first segment already cut, in both kinds of build
      // (the layer that carries OpenSSL, and the small one that loads the system's).
      ASSERT_EQ(truncate(installation.layer().c_str(), 4096), 0);
      break;
  }

  RunResult help = run({.program = installation.program(), .args = {"--help"}});
  EXPECT_EQ(help.status, 0) << help.err;

  ScriptedServer plain(reply(200, kBackends));
  ASSERT_TRUE(plain.ok());
  RunResult http = run({.program = installation.program(),
                        .args = {"--url", plain.url(), "--token", "T", "backends", "list"}});
  EXPECT_EQ(http.status, 0) << http.err;
  EXPECT_EQ(http.out, "(vide)\n");

  Pki pki;
  ASSERT_TRUE(pki.ok());
  ScriptedServer secure(reply(200, kBackends), {.tls = server_tls(pki.identity("server"))});
  ASSERT_TRUE(secure.ok());
  const std::string url = secure.url();
  RunResult https =
      run({.program = installation.program(),
           .args = {"--url", url, "--token", std::string(kSecretToken), "backends", "list"},
           .env = {{"SSL_CERT_FILE", pki.ca()}}});
  EXPECT_FALSE(https.timed_out);
  EXPECT_EQ(https.signal, 0);
  if (*c.cause == '\0') {
    EXPECT_EQ(https.status, 0) << https.err;
    EXPECT_EQ(https.out, "(vide)\n");
    EXPECT_EQ(secure.received().size(), 1u);
    return;
  }
  EXPECT_EQ(https.status, 1);
  EXPECT_EQ(https.out, "");
  const std::string expected =
      "Erreur : erreur réseau\n  causé par : error sending request for url (" + url +
      "/tovra/admin/backends)\n  causé par : client error (Connect)\n" +
      "  causé par : tls setup error: cannot load the TLS layer: " + installation.layer() + c.cause;
  EXPECT_EQ(https.err.substr(0, expected.size()), expected) << https.err;
  EXPECT_EQ(https.err.find(kSecretToken), std::string::npos);
  EXPECT_TRUE(secure.received().empty());
}

INSTANTIATE_TEST_SUITE_P(, TlsLayer, ::testing::ValuesIn(kLayerCases), RowName());

// The point of the layer is what the others do not load: the dynamic loader's own account of
// the files it opens shows it in an https run only.
TEST(TlsLayerLoading, OnlyWhenAConnectionNeedsTls) {
  ScriptedServer plain(reply(200, kBackends));
  ASSERT_TRUE(plain.ok());
  Pki pki;
  ASSERT_TRUE(pki.ok());
  ScriptedServer secure(reply(200, kBackends), {.tls = server_tls(pki.identity("server"))});
  ASSERT_TRUE(secure.ok());
  const std::string https = secure.url();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool loads;
  };
  const Case cases[] = {
      {"help", {"--help"}, false},
      {"a usage error", {"--token", "T", "backends", "lst"}, false},
      {"plain http", {"--url", plain.url(), "--token", "T", "backends", "list"}, false},
      {"https", {"--url", https, "--token", "T", "backends", "list"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult ended = run({.args = c.args,
                           .env = {{"LD_DEBUG", "files"}, {"SSL_CERT_FILE", pki.ca()}},
                           .memcheck = false});
    EXPECT_FALSE(ended.timed_out);
    EXPECT_NE(ended.err.find("file=libc.so.6"), std::string::npos) << ended.err;
    EXPECT_EQ(ended.err.find("libtovra-tls.so") != std::string::npos, c.loads) << ended.err;
  }
}

}  // namespace
}  // namespace tovra::testing
