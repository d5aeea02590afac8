// tovra-sandbox as a process: its port line, its token, its hint, its clean stop on SIGTERM and
// SIGINT.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "sandbox_server.h"
#include "support/process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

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
  // Past the start-up lines (the token's and the hint's), requests are logged without it.
  size_t hint = err.find("essayez : ", at);
  ASSERT_NE(hint, std::string::npos) << err;
  size_t start_up_end = err.find('\n', hint);
  EXPECT_EQ(server.stop(SIGTERM), 0);
  err = server.read_stderr();
  EXPECT_EQ(err.find(token, start_up_end), std::string::npos);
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
      {.args = {"--port", "65536"}, .status = 2}, {.args = {"--port", "x"}, .status = 2},
      {.args = {"--port"}, .status = 2},          {.args = {"--token="}, .status = 2},
      {.args = {"--bogus"}, .status = 2},         {.args = {"--version"}, .status = 0},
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

// The hint's command line, after "essayez : ", once the sandbox has written it.
std::string hint_of(Process& sandbox) {
  const std::string label = "essayez : ";
  std::string err;
  for (int attempt = 0; attempt < 50; ++attempt) {
    err = sandbox.read_stderr();
    size_t at = err.find(label);
    size_t end = at == std::string::npos ? at : err.find('\n', at);
    if (end != std::string::npos) return err.substr(at + label.size(), end - at - label.size());
  }
  return "";
}

// The hint pasted into a shell in the folder the sandbox started from, with the same PATH, runs
// the users list: from a clone's top, from its build folder, from elsewhere, with the build
// folder on PATH, and with another tovra-ctl first on PATH. The programs are copies in a
// clone-like tree of the test's own, so that the paths do not depend on the real build folder.
TEST(SandboxProcess, TheHintRunsAsPrinted) {
  TempDir dir;
  namespace fs = std::filesystem;
  const std::string clone = dir.file("clone"), build = clone + "/build", elsewhere = dir.file("x");
  const std::string other = dir.file("other");
  for (const std::string& folder : {build, elsewhere, other}) fs::create_directories(folder);
  fs::copy_file(tovra_ctl_path(), build + "/tovra-ctl");
  fs::copy_file(tovra_sandbox_path(), build + "/tovra-sandbox");
  // A tovra-ctl that is not the one beside the sandbox: the hint must not send the user to it.
  dir.write("other/tovra-ctl", "#!/bin/sh\nexit 3\n");
  fs::permissions(other + "/tovra-ctl", fs::perms::owner_all);

  enum class Token { Generated, FromEnvironment };
  struct Case {
    const char* name;
    std::string from;    // where the sandbox starts and the hint runs
    std::string path;    // PATH, for both
    std::string client;  // how the hint names tovra-ctl
    Token token;
  };
  const std::string system_path = "/usr/bin:/bin";
  const Case cases[] = {
      {"from the clone's top", clone, system_path, "build/tovra-ctl", Token::Generated},
      {"from the build folder", build, system_path, "./tovra-ctl", Token::FromEnvironment},
      {"from elsewhere", elsewhere, system_path, build + "/tovra-ctl", Token::Generated},
      {"with the build folder on PATH", elsewhere, build + ":" + system_path, "tovra-ctl",
       Token::FromEnvironment},
      {"with another tovra-ctl first on PATH", clone, other + ":" + build + ":" + system_path,
       "build/tovra-ctl", Token::Generated},
  };
  const std::string chosen = "a-token-of-the-user's-own";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Variables env = {{"PATH", c.path}};
    if (c.token == Token::FromEnvironment) env.push_back({"TOVRA_ADMIN_TOKEN", chosen});
    Process sandbox({.argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" --port 0", c.from,
                              build + "/tovra-sandbox"},
                     .env = env,
                     .capture_stderr = true});
    ASSERT_TRUE(sandbox.started());
    std::string hint = hint_of(sandbox);
    ASSERT_FALSE(hint.empty());
    EXPECT_NE(hint.find(" " + c.client + " users list"), std::string::npos) << hint;

    std::string line = hint;
    if (c.token == Token::FromEnvironment) {
      // Where the user writes the token; their own is never shown.
      EXPECT_EQ(hint.find(chosen), std::string::npos) << hint;
      size_t at = line.find("TOVRA_ADMIN_TOKEN=<jeton> ");
      ASSERT_NE(at, std::string::npos) << hint;
      line.replace(at, std::string("TOVRA_ADMIN_TOKEN=<jeton>").size(),
                   "TOVRA_ADMIN_TOKEN=\"a-token-of-the-user's-own\"");
    }
    RunOptions shell;
    shell.program = "/bin/bash";
    shell.args = {"--norc", "--noprofile", "-c", line};
    shell.env = {{"PATH", c.path}};
    shell.directory = c.from;
    RunResult result = run(shell);
    EXPECT_EQ(result.status, 0) << line << "\n" << result.err;
    EXPECT_NE(result.out.find("alice"), std::string::npos) << result.out;
    EXPECT_EQ(sandbox.stop(SIGTERM), 0);
  }
}

}  // namespace
}  // namespace tovra::testing
