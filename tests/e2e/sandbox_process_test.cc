// tovra-sandbox as a process: its port line, its token, its clean stop on SIGTERM and SIGINT.
#include <signal.h>

#include <gtest/gtest.h>

#include "sandbox_server.h"
#include "support/process.h"
#include "support/raw_http.h"

namespace tovra::testing {
namespace {

RunResult users_list(const SandboxServer& server, const std::string& token) {
  RunOptions options;
  options.args = {"--output", "json", "users", "list"};
  options.env = {{"TOVRA_URL", server.url()}, {"TOVRA_ADMIN_TOKEN", token}};
  return run(options);
}

TEST(SandboxProcess, StopsCleanlyOnEitherSignal) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    SandboxServer server({.args = {"--port", "0", "--token", "t"}});
    ASSERT_TRUE(server.started());
    ASSERT_EQ(users_list(server, "t").status, 0);
    EXPECT_EQ(server.stop(signal), 0);
  }
}

TEST(SandboxProcess, WithoutATokenMakesOneAndShowsItOnce) {
  SandboxServer server({.args = {"--port", "0"}, .capture_stderr = true});
  ASSERT_TRUE(server.started());
  const std::string label = "jeton d'administration généré (affiché une seule fois) : ";
  std::string err;
  for (int attempt = 0; attempt < 50 && err.find(label) == std::string::npos; ++attempt) {
    err = server.read_stderr();
  }
  size_t at = err.find(label);
  ASSERT_NE(at, std::string::npos) << err;
  std::string token = err.substr(at + label.size(), err.find('\n', at) - at - label.size());
  EXPECT_EQ(token.size(), 74u);  // "tvr_admin_" and 64 hexadecimal digits

  EXPECT_EQ(users_list(server, token).status, 0);
  EXPECT_EQ(users_list(server, "").status, 1);
  EXPECT_EQ(users_list(server, token.substr(0, token.size() - 1)).status, 1);
  // Requests are logged without the token.
  EXPECT_EQ(server.stop(SIGTERM), 0);
  err = server.read_stderr();
  EXPECT_EQ(err.find(token, at + label.size() + token.size()), std::string::npos);
  EXPECT_NE(err.find("GET /tovra/admin/users?page=1&limit=50 -> 200"), std::string::npos) << err;
}

// The request log shows what a client sent in the visible form: no control character, C1
// control or direction override reaches the terminal that reads it.
TEST(SandboxProcess, LogsRequestsInTheVisibleForm) {
  SandboxServer server({.args = {"--port", "0", "--token", "t"}, .capture_stderr = true});
  ASSERT_TRUE(server.started());
  {
    raw::Connection connection(server.port());
    ASSERT_TRUE(connection.send(
        raw::request("GET", "/tovra/admin/x%1b\x1b[2K\xC2\x9B\xE2\x80\xAE\xE2\x80\x8B",
                     {"Authorization: Bearer t"})));
    ASSERT_TRUE(connection.read_response(false).has_value());
  }
  EXPECT_EQ(server.stop(SIGTERM), 0);
  std::string err = server.read_stderr();
  EXPECT_NE(err.find("GET /tovra/admin/x%1b\\u001b[2K\\u009b\\u202e\\u200b -> 404\n"),
            std::string::npos)
      << err;
  for (std::string_view raw : {"\x1b", "\xC2\x9B", "\xE2\x80\xAE", "\xE2\x80\x8B"}) {
    EXPECT_EQ(err.find(raw), std::string::npos);
  }
}

TEST(SandboxProcess, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"--port", "65536"}, 2}, {{"--port", "x"}, 2}, {{"--port"}, 2},
      {{"--token="}, 2},        {{"--bogus"}, 2},     {{"--version"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunOptions options;
    options.program = tovra_sandbox_path();
    options.args = c.args;
    options.timeout = std::chrono::seconds(10);
    RunResult result = run(options);
    EXPECT_EQ(result.status, c.status) << result.err;
  }
}

TEST(SandboxProcess, ListensOnIpv6LoopbackToo) {
  SandboxServer server({.args = {"--host", "::1", "--port", "0", "--token", "t", "--quiet"}});
  if (!server.started()) GTEST_SKIP() << "no IPv6 loopback here";
  RunOptions options;
  options.args = {"tools", "list"};
  options.env = {{"TOVRA_URL", "http://[::1]:" + std::to_string(server.port())},
                 {"TOVRA_ADMIN_TOKEN", "t"}};
  RunResult result = run(options);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("web_search"), std::string::npos);
}

}  // namespace
}  // namespace tovra::testing
