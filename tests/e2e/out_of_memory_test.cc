// Memory that runs out, under an address-space limit: a failed operation with its "Erreur : "
// line and status 1, nothing on standard output, no abort and no core.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cases.h"
#include "support/certificates.h"

namespace tovra::testing {
namespace {

#ifdef TOVRA_SANITIZE
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr uint64_t kMiB = uint64_t{1} << 20;

// [1,1,…,1] of 8 MiB: a small answer on the wire that takes many times its size once decoded.
std::string ones() {
  std::string text = "[1";
  while (text.size() < 8 * kMiB - 1) text += ",1";
  text += ']';
  return text;
}

ConnectionScript answering(std::string body) {
  return [body = std::move(body)](Peer& peer) {
    while (peer.read_request()) {
      if (!peer.send(answer(200, "OK", body))) return;
    }
  };
}

// A regular file of `size` bytes that takes no room on disk.
bool make_sparse_file(const std::string& path, uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool made = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  return ::close(fd) == 0 && made;
}

// self.key and self.pem in `folder`: a certificate for 127.0.0.1 that the client is given to
// trust through SSL_CERT_FILE.
bool make_self_signed(const std::string& folder) {
  return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", "self.key", "-out", "self.pem", "-days", "30", "-subj",
                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                 folder)
      .has_value();
}

// Sending, receiving, decoding or printing: the entry cannot tell them apart.
constexpr std::string_view kAnswerTooLarge =
    "Erreur : mémoire insuffisante pour traiter la requête et sa réponse\n";
constexpr std::string_view kCertificatesTooLarge =
    "Erreur : mémoire insuffisante pour charger les certificats de confiance\n";

TEST(OutOfMemory, IsAFailureWithItsMessageAndNothingOnStandardOutput) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves far more than any limit here";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(make_self_signed(dir.path()));
  // Certificate files are read whole up to 32 MiB (larger ones are refused as too large): one of
  // exactly that size is read into one buffer, which a limit of 24 MiB has no room for (the
  // program itself starts in less than 8 MiB, a TLS handshake included).
  constexpr uint64_t kLargestCertificateFile = 32 * kMiB;
  constexpr uint64_t kRoomForNoSuchFile = 24 * kMiB;
  const std::string huge_bundle = dir.file("huge.pem");
  ASSERT_TRUE(make_sparse_file(huge_bundle, kLargestCertificateFile));
  // A directory read only when a handshake asks for an issuer (another bundle gives certificates
  // at start): its file for the server's issuer, found by hashed name, is larger than memory.
  ASSERT_TRUE(openssl(
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", "other.key", "-out", "other.pem", "-days", "30", "-subj", "/CN=another issuer"},
      dir.path()));
  ASSERT_EQ(::mkdir(dir.file("lazy").c_str(), 0700), 0);
  ASSERT_TRUE(openssl({"x509", "-in", "self.pem", "-out", "lazy/self.pem"}, dir.path()));
  ASSERT_TRUE(openssl({"rehash", "."}, dir.file("lazy")));
  ASSERT_EQ(
      ::truncate(dir.file("lazy/self.pem").c_str(), static_cast<off_t>(kLargestCertificateFile)),
      0);

  const std::string body = ones();
  ScriptedServer plain(answering(body));
  ScriptedServer tls(answering(body),
                     {.tls = server_tls(dir.file("self.pem"), dir.file("self.key"))});
  ASSERT_TRUE(plain.ok());
  ASSERT_TRUE(tls.ok());

  struct Case {
    std::string name;
    std::string url;
    std::string certificates;  // SSL_CERT_FILE, empty for the system's
    std::string directory;     // SSL_CERT_DIR, empty for none
    std::vector<std::string> args;
    uint64_t limit;
    std::string_view err;  // empty: the command succeeds
  };
  const Case cases[] = {
      // The same answers with room enough: the limit alone makes the failures below.
      {.name = "room enough",
       .url = plain.url(),
       .certificates = "",
       .directory = "",
       .args = {"tools", "list"},
       .limit = 1024 * kMiB,
       .err = ""},
      {.name = "room enough, https",
       .url = tls.url(),
       .certificates = dir.file("self.pem"),
       .directory = "",
       .args = {"tools", "list"},
       .limit = 1024 * kMiB,
       .err = ""},
      {.name = "decoding, json",
       .url = plain.url(),
       .certificates = "",
       .directory = "",
       .args = {"--output", "json", "tools", "list"},
       .limit = 64 * kMiB,
       .err = kAnswerTooLarge},
      {.name = "decoding, table",
       .url = plain.url(),
       .certificates = "",
       .directory = "",
       .args = {"tools", "list"},
       .limit = 64 * kMiB,
       .err = kAnswerTooLarge},
      {.name = "decoding, https",
       .url = tls.url(),
       .certificates = dir.file("self.pem"),
       .directory = "",
       .args = {"tools", "list"},
       .limit = 64 * kMiB,
       .err = kAnswerTooLarge},
      {.name = "a certificate file larger than memory",
       .url = plain.url(),
       .certificates = huge_bundle,
       .directory = "",
       .args = {"tools", "list"},
       .limit = kRoomForNoSuchFile,
       .err = kCertificatesTooLarge},
      {.name = "an issuer's file larger than memory, read during the handshake",
       .url = tls.url(),
       .certificates = dir.file("other.pem"),
       .directory = dir.file("lazy"),
       .args = {"tools", "list"},
       .limit = kRoomForNoSuchFile,
       .err = kAnswerTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.args = {"--url", c.url};
    options.args.insert(options.args.end(), c.args.begin(), c.args.end());
    options.env = {{"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)}};
    if (!c.certificates.empty()) options.env.emplace_back("SSL_CERT_FILE", c.certificates);
    if (!c.directory.empty()) options.env.emplace_back("SSL_CERT_DIR", c.directory);
    options.address_space_limit = c.limit;
    RunResult result = run(options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, 0) << result.err;
    if (c.err.empty()) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_GT(result.out.size(), body.size());
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(result.out, "");
    }
  }
}

// Every limit from the loader's own refusal up to one that lets the run through, in small steps:
// just above what loading takes, even the throw of std::bad_alloc finds no memory for its
// exception, and that too must end with the line and status 1, never with a signal.
TEST(OutOfMemory, NoLimitOnTheWayUpEndsInASignal) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves far more than any limit here";
  constexpr uint64_t kKiB = 1024;
  constexpr std::string_view kCommandLineTooLarge =
      "Erreur : mémoire insuffisante pour lire la ligne de commande\n";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(make_self_signed(dir.path()));
  ScriptedServer plain(answering("[]"));
  ScriptedServer tls(answering("[]"),
                     {.tls = server_tls(dir.file("self.pem"), dir.file("self.key"))});
  ASSERT_TRUE(plain.ok());
  ASSERT_TRUE(tls.ok());

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
  };
  const Case cases[] = {
      {.name = "help", .args = {"--help"}, .env = {}},
      {.name = "plain http", .args = {"--url", plain.url(), "tools", "list"}, .env = {}},
      // OpenSSL's own allocations fail in the handshake and in setting up the context.
      {.name = "https",
       .args = {"--url", tls.url(), "tools", "list"},
       .env = {{"SSL_CERT_FILE", dir.file("self.pem")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run_under = [&](uint64_t limit) {
      RunOptions options;
      options.args = c.args;
      options.env = c.env;
      options.env.emplace_back("TOVRA_ADMIN_TOKEN", std::string(kSecretToken));
      options.address_space_limit = limit;
      return run(options);
    };
    // Where the kernel can no longer even map the program (it then kills it while starting it,
    // with nothing written), in coarse steps; the fine steps start a little below.
    auto killed_at_start = [](const RunResult& result) {
      return (result.signal == SIGSEGV || result.signal == SIGKILL) && result.out.empty() &&
             result.err.empty();
    };
    constexpr uint64_t kCoarse = 256 * kKiB, kFine = 8 * kKiB, kHighest = 256 * kMiB;
    uint64_t limit = kMiB;
    while (limit < kHighest && killed_at_start(run_under(limit))) limit += kCoarse;
    limit -= kCoarse;
    bool started = false, succeeded = false;
    for (; limit < kHighest && !succeeded; limit += kFine) {
      SCOPED_TRACE(std::to_string(limit / kKiB) + " KiB");
      RunResult result = run_under(limit);
      if (!started && killed_at_start(result)) continue;
      started = true;
      ASSERT_FALSE(result.timed_out);
      ASSERT_EQ(result.signal, 0) << result.err;
      if (result.status == 127) continue;  // the loader's own refusal, before any of ours
      succeeded = result.status == 0;
      if (succeeded) break;
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_TRUE(result.err == kCommandLineTooLarge || result.err == kCertificatesTooLarge ||
                  result.err == kAnswerTooLarge)
          << result.err;
    }
    EXPECT_TRUE(succeeded);
  }
}

// The "Max core file size" line of /proc/PID/limits of the process whose command line holds
// `word`, empty when there is none.
std::string core_limit_of_process_with(std::string_view word) {
  std::string found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline("/proc/" + pid + "/cmdline");
    std::stringstream words;
    words << cmdline.rdbuf();
    if (words.str().find(word) == std::string::npos) continue;
    std::ifstream limits("/proc/" + pid + "/limits");
    for (std::string line; std::getline(limits, line);) {
      if (line.starts_with("Max core file size")) found = line;
    }
    break;
  }
  ::closedir(proc);
  return found;
}

// Any crash, not only memory running out, leaves no core that could hold the token: the soft
// limit of core files is 0 while the program runs, whatever it was given.
TEST(Crashes, LeaveNoCoreFile) {
  // Started with core files allowed, so that the limit seen is the program's own doing.
  struct rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &before), 0);
  if (before.rlim_max == 0) GTEST_SKIP() << "core files cannot be allowed here";
  struct rlimit allowed = {before.rlim_max, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &allowed), 0);
  std::string seen;
  std::string marker;  // the URL, unique to this server, is on the program's command line
  ScriptedServer server([&](Peer& peer) {
    if (!peer.read_request()) return;
    seen = core_limit_of_process_with(marker);
    peer.send(answer(200, "OK", "[]"));
  });
  ASSERT_TRUE(server.ok());
  marker = server.url();
  RunOptions options;
  options.args = {"--url", server.url(), "tools", "list"};
  options.env = {{"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)}};
  RunResult result = run(options);
  ::setrlimit(RLIMIT_CORE, &before);
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_FALSE(seen.empty()) << "the running program was not found in /proc";
  std::istringstream fields(seen.substr(std::string_view("Max core file size").size()));
  std::string soft;
  fields >> soft;
  EXPECT_EQ(soft, "0") << seen;
}

}  // namespace
}  // namespace tovra::testing
