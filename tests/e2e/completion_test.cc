// The generated completions and manual page, used the way shells and man use them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/builtins.h"
#include "cli/command_spec.h"
#include "process.h"
#include "sandbox_server.h"

namespace tovra::testing {
namespace {

std::string generated(const std::string& name) {
  return std::string(TOVRA_GENERATED_DIR) + "/" + name;
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool installed(const char* program) { return ::access(program, X_OK) == 0; }

const std::vector<std::pair<std::string, std::string>> kShellEnv = {{"PATH", "/usr/bin:/bin"},
                                                                    {"HOME", "/nonexistent"}};

// What the bash completion proposes for a command line whose last word is being completed.
std::string bash_proposals(const std::vector<std::string>& words) {
  RunOptions options;
  options.program = "/bin/bash";
  options.args = {"--norc",
                  "--noprofile",
                  "-c",
                  "source \"$1\" || exit 3; shift\n"
                  "COMP_WORDS=(\"$@\"); COMP_CWORD=$(( $# - 1 )); COMPREPLY=()\n"
                  "_tovra_ctl\n"
                  "printf '%s\\n' \"${COMPREPLY[*]}\"",
                  "bash",
                  generated("tovra-ctl.bash")};
  options.args.insert(options.args.end(), words.begin(), words.end());
  options.env = kShellEnv;
  options.timeout = std::chrono::seconds(20);
  RunResult result = run(options);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  return result.out.empty() ? result.out : result.out.substr(0, result.out.size() - 1);
}

std::string subcommand_names(const cli::CommandSpec& command) {
  std::string names;
  cli::for_each_subcommand(command, [&](const cli::CommandSpec& sub) {
    names += (names.empty() ? "" : " ") + std::string(sub.name);
  });
  return names;
}

TEST(BashCompletion, ProposesSubcommandsOptionsAndValues) {
  struct Case {
    std::vector<std::string> words;
    std::string proposals;
  };
  const Case cases[] = {
      {{"tovra-ctl", "users", ""},
       "list create update delete rotate-key quota reset-quota set-oauth2-issuer help"},
      {{"tovra-ctl", "users", "re"}, "reset-quota"},
      {{"tovra-ctl", "--output", ""}, "table json"},
      {{"tovra-ctl", "--output", "j"}, "json"},
      {{"tovra-ctl", "--output", "=", ""}, "table json"},  // bash splits "--output=" at the "="
      {{"tovra-ctl", "--output=t"}, "--output=table"},
      {{"tovra-ctl", "--output", "json", "sm"}, "smart-models"},
      // Global options only before the group name; each option once.
      {{"tovra-ctl", "--"}, "--url --token --output --help --version"},
      {{"tovra-ctl", "--token", "t", "--"}, "--url --output --help --version"},
      {{"tovra-ctl", "users", "list", "--"}, "--page --limit --help --version"},
      {{"tovra-ctl", "users", "update", "ID", "--active", ""}, "true false"},
      {{"tovra-ctl", "smart-models", "update", "ID", "--is-active=f"}, "--is-active=false"},
      // --issuer and --clear exclude each other.
      {{"tovra-ctl", "users", "set-oauth2-issuer", "ID", "--clear", "--"}, "--help --version"},
      // A positional value is expected first: nothing to propose.
      {{"tovra-ctl", "users", "delete", ""}, ""},
      {{"tovra-ctl", "cleanup", "--"}, "--yes --help --version"},
      // The help subcommand walks names; a leaf ends it.
      {{"tovra-ctl", "help", "audit-m"}, "audit-mode"},
      {{"tovra-ctl", "help", "audit-mode", ""}, "enable disable status help"},
      {{"tovra-ctl", "help", "audit-mode", "enable", ""}, ""},
      {{"tovra-ctl", "nonsense", ""}, ""},
      {{"tovra-ctl", "users", "list", "--", ""}, ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& word : c.words) line += "[" + word + "]";
    SCOPED_TRACE(line);
    EXPECT_EQ(bash_proposals(c.words), c.proposals);
  }
}

TEST(BashCompletion, FollowsTheCommandTree) {
  const cli::CommandSpec& tree = cli::command_tree();
  EXPECT_EQ(bash_proposals({"tovra-ctl", ""}), subcommand_names(tree));
  for (const cli::CommandSpec& group : tree.subcommands) {
    SCOPED_TRACE(group.name);
    if (!group.subcommands.empty()) {
      EXPECT_EQ(bash_proposals({"tovra-ctl", std::string(group.name), ""}),
                subcommand_names(group));
      continue;
    }
    // A group without subcommands proposes its options, the built-in flags included.
    std::string proposals =
        " " + bash_proposals({"tovra-ctl", std::string(group.name), "--"}) + " ";
    cli::for_each_option(group, [&](const cli::ArgSpec& arg) {
      EXPECT_NE(proposals.find(" --" + std::string(arg.long_name) + " "), std::string::npos)
          << arg.long_name;
    });
  }
}

TEST(BashCompletion, RegistersItselfForTovraCtl) {
  RunOptions options;
  options.program = "/bin/bash";
  options.args = {"--norc", "--noprofile",
                  "-c",     "source \"$1\" && complete -p tovra-ctl",
                  "bash",   generated("tovra-ctl.bash")};
  options.env = kShellEnv;
  RunResult result = run(options);
  EXPECT_EQ(result.out, "complete -F _tovra_ctl tovra-ctl\n");
}

TEST(FishCompletion, ProposesSubcommandsAndValues) {
  if (!installed("/usr/bin/fish")) GTEST_SKIP() << "fish is not installed";
  struct Case {
    std::string line;
    std::string names;  // sorted, as fish lists them
  };
  const Case cases[] = {
      {"tovra-ctl users ",
       "create delete help list quota reset-quota rotate-key set-oauth2-issuer update"},
      {"tovra-ctl --output ", "json table"},
      {"tovra-ctl --output json audit-mode ", "disable enable help status"},
      {"tovra-ctl help users ",
       "create delete help list quota reset-quota rotate-key set-oauth2-issuer update"},
      {"tovra-ctl users update x --active ", "false true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RunOptions options;
    options.program = "/usr/bin/fish";
    options.args = {"--no-config", "-c",
                    "source $argv[1]; and complete -C $argv[2] | string replace -r '\\t.*' '' "
                    "| string join ' '",
                    generated("tovra-ctl.fish"), c.line};
    options.env = kShellEnv;
    RunResult result = run(options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.names + "\n");
  }
}

TEST(ZshCompletion, IsValidZsh) {
  if (!installed("/usr/bin/zsh")) GTEST_SKIP() << "zsh is not installed";
  RunOptions options;
  options.program = "/usr/bin/zsh";
  options.args = {"-n", generated("_tovra-ctl")};
  options.env = kShellEnv;
  RunResult result = run(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
}

TEST(ManPageRendering, RendersWithoutWarnings) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    bool plain_text;  // man writes plain text to a pipe; groff keeps its overstrikes
  };
  const Case cases[] = {
      {"/usr/bin/man", {"--warnings", "-l", generated("tovra-ctl.1")}, true},
      {"/usr/bin/man", {"--warnings", "-l", generated("tovra-ctl.1.gz")}, true},
      {"/usr/bin/groff", {"-ww", "-man", "-Tutf8", generated("tovra-ctl.1")}, false},
      {"/usr/bin/man", {"--warnings", "-l", generated("tovra-sandbox.1")}, true},
      {"/usr/bin/groff", {"-ww", "-man", "-Tutf8", generated("tovra-sandbox.1")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args.back());
    RunOptions options;
    options.program = c.program;
    options.args = c.args;
    options.env = {{"PATH", "/usr/bin:/bin"},
                   {"LANG", "C.UTF-8"},
                   {"MANWIDTH", "80"},
                   {"HOME", "/nonexistent"}};
    RunResult result = run(options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    if (!c.plain_text) continue;
    if (c.args.back().find("tovra-sandbox") != std::string::npos) {
      EXPECT_NE(result.out.find("tovra-sandbox 2.6.2"), std::string::npos);
      continue;
    }
    EXPECT_NE(result.out.find("tovra-ctl 2.6.2"), std::string::npos);
    for (const cli::CommandSpec& group : cli::command_tree().subcommands) {
      EXPECT_NE(result.out.find("tovra-ctl " + std::string(group.name)), std::string::npos)
          << group.name;
    }
  }
}

// The sandbox's page is written by hand: every option its --help lists must be described there,
// and the page must describe no option the program does not have.
TEST(SandboxManPage, DescribesTheOptionsOfItsHelp) {
  RunOptions options;
  options.program = tovra_sandbox_path();
  options.args = {"--help"};
  RunResult help = run(options);
  ASSERT_EQ(help.status, 0) << help.err;
  std::string page = read_file(generated("tovra-sandbox.1"));
  ASSERT_FALSE(page.empty());

  auto long_options = [](const std::string& text) {
    std::set<std::string> names;
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 1)) {
      size_t begin = at + 2, end = begin;
      while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) ||
                                   text[end] == '-')) {
        ++end;
      }
      if (end > begin) names.insert(text.substr(begin, end - begin));
    }
    return names;
  };
  std::set<std::string> in_help = long_options(help.out);
  // roff writes each dash of an option as a backslash and a dash.
  std::string unescaped;
  for (size_t i = 0; i < page.size(); ++i) {
    if (page.compare(i, 2, "\\-") == 0) ++i;
    unescaped += page[i];
  }
  std::set<std::string> in_page = long_options(unescaped);
  EXPECT_EQ(in_page, in_help);
  EXPECT_EQ(in_help.count("port"), 1u);
}

}  // namespace
}  // namespace tovra::testing
