// SOCKS proxies through the real binary: ALL_PROXY with a SOCKS scheme is used, never gone
// around, and a tunnel through Debian's microsocks carries plain http and https.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hostile_server.h"
#include "scripted_server.h"

namespace tovra::testing::hostile {
namespace {

constexpr std::string_view kErrorPrefix = "Erreur : erreur réseau\n";
constexpr std::string_view kProxyPassword = "s0cks-pr0xy-S3CR3T";

Script users_answer() {
  return [](Peer& peer) {
    while (peer.read_request()) {
      if (!peer.send(answer(200, "OK", "{\"users\":[{\"name\":\"alice\"}]}"))) return;
    }
  };
}

// A loopback port that was free a moment ago.
uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool accepts_connections(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// microsocks on a free loopback port, stopped by its own pid.
class Microsocks {
 public:
  explicit Microsocks(std::vector<std::string> options = {}) {
    for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
      port_ = free_port();
      std::vector<std::string> words = {"microsocks", "-i", "127.0.0.1", "-p",
                                        std::to_string(port_)};
      words.insert(words.end(), options.begin(), options.end());
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      for (int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
      }
      char* no_environment[] = {nullptr};
      pid_t pid = -1;
      bool spawned =
          posix_spawnp(&pid, "microsocks", &actions, nullptr, argv.data(), no_environment) == 0;
      posix_spawn_file_actions_destroy(&actions);
      if (!spawned) return;
      for (int waited = 0; waited < 5000 && !accepts_connections(port_); waited += 10) {
        ::usleep(10000);
      }
      if (accepts_connections(port_)) {
        pid_ = pid;
      } else {
        stop(pid);
      }
    }
  }
  ~Microsocks() {
    if (pid_ > 0) stop(pid_);
  }
  bool ok() const { return pid_ > 0; }
  std::string at() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  static void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      int status;
      if (::waitpid(pid, &status, WNOHANG) != 0) return;
      ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
  }

  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// With ALL_PROXY naming a SOCKS proxy that cannot be reached, the command fails: the request,
// token included, does not go straight to the server instead.
TEST(SocksProxies, AProxyThatCannotBeReachedIsNotGoneAround) {
  Server server(users_answer());
  ASSERT_TRUE(server.ok());
  RefusingPort proxy;
  for (std::string variable : {"ALL_PROXY", "all_proxy", "HTTP_PROXY"}) {
    SCOPED_TRACE(variable);
    Ended ended = launch({.args = {"users", "list"},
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
  EXPECT_TRUE(server.heads().empty());
  EXPECT_EQ(server.connections(), 0);
}

TEST(SocksProxies, ThroughMicrosocks) {
  Microsocks open_proxy;
  Microsocks guarded({"-u", "operator", "-P", std::string(kProxyPassword)});
  if (!open_proxy.ok() || !guarded.ok()) GTEST_SKIP() << "microsocks did not start";
  Server server(users_answer());
  ASSERT_TRUE(server.ok());
  const std::string table =
      "name \n\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\nalice\n";
  struct Case {
    const char* name;
    std::string proxy;
  } cases[] = {
      {"socks5h", "socks5h://" + open_proxy.at()},
      {"socks5", "socks5://" + open_proxy.at()},
      {"with credentials",
       "socks5h://operator:" + std::string(kProxyPassword) + "@" + guarded.at()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = server.heads().size();
    Ended ended = launch({.args = {"users", "list"},
                          .env = {{"TOVRA_URL", server.url()},
                                  {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                                  {"ALL_PROXY", c.proxy}}});
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(ended.out, table);
    std::vector<std::string> heads = server.heads();
    ASSERT_EQ(heads.size(), before + 1);
    EXPECT_EQ(heads.back().rfind("GET /tovra/admin/users?page=1&limit=50 HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(header_value(heads.back(), "authorization"), "Bearer " + std::string(kSecretToken));
    EXPECT_EQ(header_value(heads.back(), "proxy-authorization"), std::nullopt);
  }

  Ended refused =
      launch({.args = {"users", "list"},
              .env = {{"TOVRA_URL", server.url()},
                      {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)},
                      {"ALL_PROXY", "socks5h://operator:not-the-" + std::string(kProxyPassword) +
                                        "@" + guarded.at()}}});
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
  Microsocks guarded({"-u", "operator", "-P", std::string(kProxyPassword)});
  if (!guarded.ok()) GTEST_SKIP() << "microsocks did not start";
  TempDir dir;
  ASSERT_TRUE(openssl(
      dir.path(), {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-keyout", "server.key", "-out", "server.pem", "-days", "30", "-subj",
                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}));
  Server server(users_answer(), TlsIdentity{dir.file("server.pem"), dir.file("server.key")});
  ASSERT_TRUE(server.ok());
  const std::string proxy =
      "socks5h://operator:" + std::string(kProxyPassword) + "@" + guarded.at();
  struct Case {
    const char* name;
    std::string proxy;
    std::string trust;
    std::string cause;  // the last line of the error; empty for success
  } cases[] = {
      {"trusted", proxy, dir.file("server.pem"), ""},
      {"not trusted", proxy, dir.file("missing.pem"), "invalid peer certificate: "},
      {"wrong proxy password", "socks5h://operator:wrong@" + guarded.at(), dir.file("server.pem"),
       "socks connect error: user name and password authentication failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ended ended = launch({.args = {"--output", "json", "users", "list"},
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
  EXPECT_EQ(server.heads().size(), 1u);
}

}  // namespace
}  // namespace tovra::testing::hostile
