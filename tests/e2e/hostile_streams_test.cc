// Standard streams that are closed, full or cut short, and standard input that is closed or
// endless: the run ends without a signal and says only what is true.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cases.h"

namespace tovra::testing {
namespace {

// An answer whose table is about 1.6 MB: far more than any pipe holds.
std::string many_rows() {
  std::string body = "{\"users\":[";
  for (int i = 0; i < 20000; ++i) {
    if (i > 0) body += ',';
    body += "{\"id\":\"user-" + std::to_string(i) + "\",\"name\":\"name of user number " +
            std::to_string(i) + "\",\"quota\":" + std::to_string(i * 7) + "}";
  }
  return body + "]}";
}

ConnectionScript serve(std::string body) {
  return [body](Peer& peer) {
    while (peer.read_request()) {
      if (!peer.send(answer(200, "OK", body))) return;
    }
  };
}

std::vector<std::pair<std::string, std::string>> environment(const ScriptedServer& server) {
  return {{"TOVRA_URL", server.url()}, {"TOVRA_ADMIN_TOKEN", std::string(kSecretToken)}};
}

TEST(HostileStreams, StandardOutputClosedOrFull) {
  ScriptedServer server(serve("{\"users\":[{\"id\":\"u1\"}]}"));
  ASSERT_TRUE(server.ok());
  RefusingPort refusing;
  struct Case {
    std::string name;
    Stdout output;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      // The answer is lost: the run must not claim success.
      {.name = "closed, with an answer to print",
       .output = Stdout::Closed,
       .args = {"users", "list"},
       .status = 1,
       .err = "Erreur : écriture sur la sortie standard impossible : Bad file descriptor (os error "
              "9)\n"},
      {.name = "full, with an answer to print",
       .output = Stdout::Full,
       .args = {"--output", "json", "users", "list"},
       .status = 1,
       .err = "Erreur : écriture sur la sortie standard impossible : No space left on device (os "
              "error "
              "28)\n"},
      // Help and version texts lost to a closed stream are no failure of the program.
      {.name = "closed, help",
       .output = Stdout::Closed,
       .args = {"--help"},
       .status = 0,
       .err = ""},
      {.name = "full, version",
       .output = Stdout::Full,
       .args = {"--version"},
       .status = 0,
       .err = ""},
      {.name = "closed, a usage error still reaches standard error",
       .output = Stdout::Closed,
       .args = {"users", "list", "--pgae", "2"},
       .status = 2,
       .err = ""},
      {.name = "closed, a failed request says only that",
       .output = Stdout::Closed,
       .args = {"--url", refusing.url(), "users", "delete", "u1"},
       .status = 1,
       .err = "Erreur : erreur réseau\n  causé par : error sending request for url (" +
              refusing.url() +
              "/tovra/admin/users/u1)\n  causé par : client error (Connect)\n"
              "  causé par : tcp connect error: Connection refused (os error 111)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult ended = run({.args = c.args, .env = environment(server), .stdout_mode = c.output});
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.status, c.status);
    if (c.status == 2) {
      EXPECT_EQ(ended.err.substr(0, 7), "error: ") << ended.err;
    } else {
      EXPECT_EQ(ended.err, c.err);
    }
    EXPECT_EQ(ended.err.find(kSecretToken), std::string::npos);
  }
}

TEST(HostileStreams, StandardErrorClosed) {
  ScriptedServer server(serve("not json"));
  ASSERT_TRUE(server.ok());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"users", "list"}, std::vector<std::string>{"users", "bogus"}}) {
    SCOPED_TRACE(args.back());
    // valgrind itself cannot start without a standard error.
    RunResult ended = run({.args = args,
                           .env = environment(server),
                           .stderr_mode = Stderr::Closed,
                           .memcheck = false});
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.status, args.back() == "list" ? 1 : 2);
    EXPECT_EQ(ended.out, "");
  }
}

// `tovra-ctl … | head -1`: the reader goes away after one line of a large answer.
TEST(HostileStreams, ReaderGoesAwayAfterTheFirstLine) {
  ScriptedServer server(serve(many_rows()));
  ASSERT_TRUE(server.ok());
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      // Widths: "user-19999" 10 bytes, "name of user number 19999" 25, "139993" 6.
      {.name = "table",
       .args = {"users", "list"},
       .first_line =
           "id" + std::string(8, ' ') + "  │  name" + std::string(21, ' ') + "  │  quota \n"},
      {.name = "json", .args = {"--output", "json", "users", "list"}, .first_line = "{\n"},
      {.name = "help", .args = {"--help"}, .first_line = "CLI d'administration tovra-ai-proxy\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult ended = run(
        {.args = c.args, .env = environment(server), .stdout_mode = Stdout::FirstLineThenClose});
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.signal, 0) << "ended by a signal";
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, c.first_line);
    // A reader that left is no error of the program's: nothing misleading is written.
    EXPECT_EQ(ended.err, "");
  }
}

TEST(HostileStreams, CleanupConfirmationFromHostileInput) {
  ScriptedServer server(serve("{\"purged\":true}"));
  ASSERT_TRUE(server.ok());
  const std::string prompt = "Déclencher la purge des données ? [oui/NON] : ";
  struct Case {
    std::string name;
    Stdin mode;
    std::string data;
  };
  const std::vector<Case> cases = {
      {.name = "standard input closed", .mode = Stdin::Closed, .data = ""},
      {.name = "standard input at its end", .mode = Stdin::Empty, .data = ""},
      // Longer than any answer judged: read to its end, kept nowhere, and no further, even
      // with the pipe left open after it.
      {.name = "a long line up to the end of input",
       .mode = Stdin::Data,
       .data = "oui" + std::string(200000, ' ')},
      {.name = "a long line, its newline, the pipe left open",
       .mode = Stdin::OpenPipe,
       .data = "oui" + std::string(200000, ' ') + "\n"},
      {.name = "a very long first line, then oui",
       .mode = Stdin::Data,
       .data = std::string(100000, ' ') + "x\noui\n"},
      {.name = "NUL bytes around oui", .mode = Stdin::Data, .data = std::string("o\0ui\n", 5)},
      {.name = "invalid UTF-8 around oui", .mode = Stdin::Data, .data = "\xffoui\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.args = {"cleanup"};
    options.env = environment(server);
    options.stdin_mode = c.mode;
    options.stdin_data = c.data;
    options.timeout = std::chrono::seconds(15);
    RunResult result = run(options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, prompt + "Annulé.\n");
  }
  EXPECT_TRUE(server.received().empty()) << "a cancelled purge sends nothing";
}

}  // namespace
}  // namespace tovra::testing
