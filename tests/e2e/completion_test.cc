// The generated completions and manual pages, used the way shells and man use them: bash through
// its completion function, zsh in a pseudo-terminal as a user sees its listing, fish through
// `complete -C`; the ids they offer come from a real sandbox, a scripted server and one that
// never answers.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cases.h"
#include "cli/builtins.h"
#include "cli/command_tree.h"
#include "cli/commands/tree/top_tree.h"
#include "sandbox_server.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace tovra::testing {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

std::string generated(const std::string& name) {
  return std::string(TOVRA_GENERATED_DIR) + "/" + name;
}

std::string harness(const std::string& name) {
  return std::string(TOVRA_SOURCE_DIR) + "/tests/e2e/" + name;
}

bool installed(const char* program) { return ::access(program, X_OK) == 0; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// A home of this test's own, empty, removed when the test program ends: a shell may write its
// configuration there (fish makes ~/.config/fish), and nowhere else.
const std::string& test_home() {
  static const TempDir dir;
  static const std::string home = [] {
    std::string path = dir.file("home");
    ::mkdir(path.c_str(), 0700);
    return path;
  }();
  return home;
}

// The shells' environment: nothing of the developer's, the built tovra-ctl first on PATH (as an
// installed one would be), plus `extra`, whose variables replace those.
Env shell_env(const Env& extra = {}) {
  std::string ctl = tovra_ctl_path();
  Env env = {{"PATH", ctl.substr(0, ctl.rfind('/')) + ":/usr/bin:/bin"},
             {"HOME", test_home()},
             {"LANG", "C.UTF-8"}};
  for (const auto& variable : extra) {
    auto same = std::find_if(env.begin(), env.end(),
                             [&](const auto& have) { return have.first == variable.first; });
    if (same != env.end()) {
      same->second = variable.second;
    } else {
      env.push_back(variable);
    }
  }
  return env;
}

// What the bash completion proposes at the end of `line`, one proposal per line. `breaks`, when
// given, replaces the word-break characters of COMP_WORDBREAKS other than blanks.
std::string bash_proposals(const std::string& line, const Env& extra = {},
                           const char* breaks = nullptr) {
  RunOptions options;
  options.program = "/bin/bash";
  options.args = {"--norc", "--noprofile", harness("complete.bash"), generated("tovra-ctl.bash")};
  options.env = shell_env(extra);
  options.env.push_back({"COMPLETION_LINE", line});
  if (breaks != nullptr) options.env.push_back({"COMPLETION_BREAKS", breaks});
  options.timeout = std::chrono::seconds(20);
  RunResult result = run(options);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  return result.out;
}

// What zsh lists after Tab at the end of `line`, as the screen shows it.
RunResult zsh_listing(const std::string& line, const Env& extra = {}, bool ungrouped = false) {
  RunOptions options;
  options.program = "/usr/bin/zsh";
  options.args = {"-f", harness("complete.zsh"), TOVRA_GENERATED_DIR};
  options.env = shell_env(extra);
  options.env.push_back({"COMPLETION_LINE", line});
  if (ungrouped) options.env.push_back({"COMPLETION_UNGROUPED", "1"});
  options.timeout = std::chrono::seconds(20);
  return run(options);
}

// What fish completes at the end of `line`: "candidate<TAB>description" lines.
RunResult fish_completions(const std::string& line, const Env& extra = {}) {
  RunOptions options;
  options.program = "/usr/bin/fish";
  options.args = {"--no-config", "-c", "source $argv[1]; and complete -C $COMPLETION_LINE",
                  generated("tovra-ctl.fish")};
  options.env = shell_env(extra);
  options.env.push_back({"COMPLETION_LINE", line});
  options.timeout = std::chrono::seconds(20);
  return run(options);
}

std::string subcommand_names(const cli::CommandSpec& command) {
  std::string names;
  cli::for_each_subcommand(
      command, [&](const cli::CommandSpec& sub) { names += std::string(sub.name) + "\n"; });
  return names;
}

std::string each_line(const std::string& words) {
  std::string lines;
  std::istringstream stream(words);
  for (std::string word; stream >> word;) lines += word + "\n";
  return lines;
}

TEST(BashCompletion, ProposesSubcommandsOptionsAndValues) {
  struct Case {
    std::string line;
    std::string proposals;  // blank-separated
    const char* breaks = nullptr;
  };
  const Case cases[] = {
      {.line = "tovra-ctl users ",
       .proposals =
           "list create update delete rotate-key quota reset-quota set-oauth2-issuer help"},
      {.line = "tovra-ctl users re", .proposals = "reset-quota"},
      {.line = "tovra-ctl --output ", .proposals = "table json"},
      {.line = "tovra-ctl --output j", .proposals = "json"},
      {.line = "tovra-ctl --output=",
       .proposals = "table json"},  // bash cuts the word at "=": the current word is "="
      {.line = "tovra-ctl --output=j", .proposals = "json"},
      {.line = "tovra-ctl --output=t",
       .proposals = "--output=table",
       .breaks = "\"'><;|&(:"},  // "=" not a word break
      {.line = "tovra-ctl --output json sm", .proposals = "smart-models"},
      // A URL typed on the line reaches the function cut at each ":"; the group after it counts.
      {.line = "tovra-ctl --url http://127.0.0.1:3000 users li", .proposals = "list"},
      {.line = "tovra-ctl --url=http://[::1]:3000 --token t audit-m", .proposals = "audit-mode"},
      {.line = "tovra-ctl --url http://127.0.0.1:3000 --",
       .proposals = "--token --output --help --version"},
      // Global options only before the group name; each option once.
      {.line = "tovra-ctl --", .proposals = "--url --token --output --help --version"},
      {.line = "tovra-ctl --token t --", .proposals = "--url --output --help --version"},
      {.line = "tovra-ctl users list --", .proposals = "--page --limit --help --version"},
      {.line = "tovra-ctl users update ID --active ", .proposals = "true false"},
      {.line = "tovra-ctl smart-models update ID --is-active=f", .proposals = "false"},
      // --issuer and --clear exclude each other.
      {.line = "tovra-ctl users set-oauth2-issuer ID --clear --", .proposals = "--help --version"},
      // A positional value is expected first; without a token no server is asked.
      {.line = "tovra-ctl users delete ", .proposals = ""},
      {.line = "tovra-ctl cleanup --", .proposals = "--yes --help --version"},
      // The help subcommand walks names; a leaf ends it.
      {.line = "tovra-ctl help audit-m", .proposals = "audit-mode"},
      {.line = "tovra-ctl help audit-mode ", .proposals = "enable disable status help"},
      {.line = "tovra-ctl help audit-mode enable ", .proposals = ""},
      {.line = "tovra-ctl nonsense ", .proposals = ""},
      {.line = "tovra-ctl users list -- ", .proposals = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(bash_proposals(c.line, {}, c.breaks), each_line(c.proposals));
  }
}

TEST(BashCompletion, FollowsTheCommandTree) {
  const cli::CommandSpec& tree = cli::commands::command_tree();
  EXPECT_EQ(bash_proposals("tovra-ctl "), subcommand_names(tree));
  for (const cli::CommandSpec* listed : tree.subcommands) {
    const cli::CommandSpec& group = *listed;
    SCOPED_TRACE(group.name);
    if (!group.subcommands.empty()) {
      EXPECT_EQ(bash_proposals("tovra-ctl " + std::string(group.name) + " "),
                subcommand_names(group));
      continue;
    }
    // A group without subcommands proposes its options, the built-in flags included.
    std::string proposals = "\n" + bash_proposals("tovra-ctl " + std::string(group.name) + " --");
    cli::for_each_option(group, [&](const cli::ArgSpec& arg) {
      EXPECT_NE(proposals.find("\n--" + std::string(arg.long_name) + "\n"), std::string::npos)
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
  options.env = shell_env();
  RunResult result = run(options);
  EXPECT_EQ(result.out, "complete -F _tovra_ctl tovra-ctl\n");
}

TEST(FishCompletion, ProposesSubcommandsAndValues) {
  if (!installed("/usr/bin/fish")) GTEST_SKIP() << "fish is not installed";
  struct Case {
    std::string line;
    std::string completions;  // as fish lists them, sorted, with their descriptions
  };
  const Case cases[] = {
      {.line = "tovra-ctl users ",
       .completions =
           "create\ndelete\nhelp\tPrint this message or the help of the given subcommand(s)\n"
           "list\nquota\nreset-quota\nrotate-key\nset-oauth2-issuer\nupdate\n"},
      // Each value its own description, not the option's.
      {.line = "tovra-ctl --output ", .completions = "json\ntable\tdefault\n"},
      {.line = "tovra-ctl --out",
       .completions = "--output\t[env: TOVRA_OUTPUT] [default: table]\n"},
      {.line = "tovra-ctl --output json audit-mode st",
       .completions = "status\tConsulter l'état courant du mode audit\n"},
      {.line = "tovra-ctl help users re", .completions = "reset-quota\n"},
      {.line = "tovra-ctl users update x --active ", .completions = "false\ntrue\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RunResult result = fish_completions(c.line);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.completions);
  }
}

// fish writes its configuration under HOME even with --no-config: the home the shells are given
// is inside this test's own temporary folder, where that lands.
TEST(FishCompletion, WritesOnlyInsideTheTestsOwnHome) {
  if (!installed("/usr/bin/fish")) GTEST_SKIP() << "fish is not installed";
  TempDir sibling;  // made beside the test's own folder, under the same base
  std::string base = sibling.path().substr(0, sibling.path().rfind('/') + 1);
  std::string home;
  for (const auto& [name, value] : shell_env()) {
    if (name == "HOME") home = value;
  }
  ASSERT_EQ(home.rfind(base, 0), 0u) << home;
  RunResult result = fish_completions("tovra-ctl ");
  EXPECT_EQ(result.status, 0) << result.err;
  struct stat made;
  EXPECT_EQ(::stat((home + "/.config/fish").c_str(), &made), 0) << home;
}

TEST(ZshCompletion, IsValidZsh) {
  if (!installed("/usr/bin/zsh")) GTEST_SKIP() << "zsh is not installed";
  RunOptions options;
  options.program = "/usr/bin/zsh";
  options.args = {"-n", generated("_tovra-ctl")};
  options.env = shell_env();
  RunResult result = run(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
}

TEST(ZshCompletion, ListsWhatAUserSees) {
  if (!installed("/usr/bin/zsh")) GTEST_SKIP() << "zsh is not installed";
  struct Case {
    std::string line;
    std::string listing;
  };
  const Case cases[] = {
      // Options and subcommands without a text stand alone, with no "--" after them.
      {.line = "tovra-ctl users update x --",
       .listing = "--help     -- Print help\n--version  -- Print version\n--active  --quota\n"},
      {.line = "tovra-ctl users ",
       .listing =
           "help               -- Print this message or the help of the given subcommand(s)\n"
           "create             delete             list               quota              "
           "reset-quota        rotate-key         set-oauth2-issuer  update\n"},
      {.line = "tovra-ctl audit-mode ",
       .listing = "disable  -- Désactiver le mode audit\n"
                  "enable   -- Activer le mode audit pour un modèle\n"
                  "help     -- Print this message or the help of the given subcommand(s)\n"
                  "status   -- Consulter l'état courant du mode audit\n"},
      {.line = "tovra-ctl --output ", .listing = "json   table\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RunResult result = zsh_listing(c.line);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, c.listing);
  }
}

TEST(ManPageRendering, RendersWithoutWarnings) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    bool plain_text;  // man writes plain text to a pipe; groff keeps its overstrikes
  };
  const Case cases[] = {
      {.program = "/usr/bin/man",
       .args = {"--warnings", "-l", generated("tovra-ctl.1")},
       .plain_text = true},
      {.program = "/usr/bin/man",
       .args = {"--warnings", "-l", generated("tovra-ctl.1.gz")},
       .plain_text = true},
      {.program = "/usr/bin/groff",
       .args = {"-ww", "-man", "-Tutf8", generated("tovra-ctl.1")},
       .plain_text = false},
      {.program = "/usr/bin/man",
       .args = {"--warnings", "-l", generated("tovra-sandbox.1")},
       .plain_text = true},
      {.program = "/usr/bin/groff",
       .args = {"-ww", "-man", "-Tutf8", generated("tovra-sandbox.1")},
       .plain_text = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args.back());
    RunOptions options;
    options.program = c.program;
    options.args = c.args;
    options.env = {
        {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"MANWIDTH", "80"}, {"HOME", test_home()}};
    RunResult result = run(options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    if (!c.plain_text) continue;
    if (c.args.back().find("tovra-sandbox") != std::string::npos) {
      EXPECT_NE(result.out.find("tovra-sandbox 2.6.2"), std::string::npos);
      continue;
    }
    EXPECT_NE(result.out.find("tovra-ctl 2.6.2"), std::string::npos);
    for (const cli::CommandSpec* group : cli::commands::command_tree().subcommands) {
      EXPECT_NE(result.out.find("tovra-ctl " + std::string(group->name)), std::string::npos)
          << group->name;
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
      while (end < text.size() &&
             (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-')) {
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

// ---------------------------------------------------------------------------------------------
// Ids known to the server.

enum class Shell { Bash, Zsh, Fish };

const char* name_of(Shell shell) {
  return shell == Shell::Bash ? "bash" : shell == Shell::Zsh ? "zsh" : "fish";
}

bool available(Shell shell) {
  return shell == Shell::Bash || installed(shell == Shell::Zsh ? "/usr/bin/zsh" : "/usr/bin/fish");
}

// The ids a shell offers at the end of `line`, in the order it shows them, as the shell writes
// them: bash quoted for the command line, zsh and fish as listed, without their descriptions.
std::vector<std::string> offered_ids(Shell shell, const std::string& line, const Env& extra,
                                     bool* timed_out = nullptr) {
  std::vector<std::string> ids;
  RunResult result;
  if (shell == Shell::Bash) {
    result.out = bash_proposals(line, extra);
  } else if (shell == Shell::Zsh) {
    result = zsh_listing(line, extra, /*ungrouped=*/true);
  } else {
    result = fish_completions(line, extra);
  }
  if (timed_out != nullptr) *timed_out = result.timed_out;
  for (const std::string& row : lines_of(result.out)) {
    if (shell != Shell::Zsh) {
      ids.push_back(row.substr(0, row.find('\t')));  // fish: "ID<TAB>description"
      continue;
    }
    // zsh: "ID  -- description", padded to the longest; ids without one in columns.
    size_t described = row.find("  -- ");
    if (described != std::string::npos) {
      ids.push_back(row.substr(0, row.find_last_not_of(' ', described) + 1));
      continue;
    }
    std::istringstream words(row);
    for (std::string word; words >> word;) ids.push_back(word);
  }
  return ids;
}

std::vector<std::string> sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

// The values of `member` in the records of an answer of tovra-ctl --output json, found by the
// indentation of the records' members (independent of the completions' own reading).
std::vector<std::string> members_in(const std::string& json, const std::string& indent,
                                    const std::string& member) {
  std::vector<std::string> values;
  std::regex pattern("^" + indent + "\"" + member + "\": \"([^\"\\\\]*)\",?$");
  for (const std::string& line : lines_of(json)) {
    std::smatch match;
    if (std::regex_match(line, match, pattern)) values.push_back(match[1]);
  }
  return values;
}

TEST(IdCompletion, OffersTheSandboxsIdsInEachShell) {
  const std::string token = "tok-completion-5f1c";
  SandboxServer sandbox({.env = {{"TOVRA_ADMIN_TOKEN", token}}});
  ASSERT_TRUE(sandbox.started());
  Env server_env = {{"TOVRA_URL", sandbox.url()}, {"TOVRA_ADMIN_TOKEN", token}};

  auto listed = [&](const std::string& group, const std::string& indent,
                    const std::string& member) {
    RunResult answer = run({.args = {"--output", "json", group, "list"}, .env = server_env});
    EXPECT_EQ(answer.status, 0) << answer.err;
    return members_in(answer.out, indent, member);
  };
  // The token kept in a file, as TOVRA_ADMIN_TOKEN_FILE names it, or as systemd's credential.
  TempDir files;
  ASSERT_FALSE(files.path().empty());
  const std::string token_file = files.write("token", token + "\n");
  ASSERT_EQ(::chmod(token_file.c_str(), 0600), 0);
  const std::string credentials = files.file("credentials");
  ASSERT_EQ(::mkdir(credentials.c_str(), 0700), 0);
  const std::string credential = files.write("credentials/tovra-admin-token", token + "\n");
  ASSERT_EQ(::chmod(credential.c_str(), 0400), 0);

  const std::vector<std::string> users = listed("users", "      ", "id");
  const std::vector<std::string> backends = listed("backends", "    ", "id");
  const std::vector<std::string> models = listed("smart-models", "    ", "id");
  const std::vector<std::string> sessions = listed("sessions", "      ", "id");
  const std::vector<std::string> tools = listed("tools", "    ", "name");
  const std::vector<std::string> mcp_servers = listed("mcp-servers", "    ", "id");
  ASSERT_EQ(users.size(), 3u);
  ASSERT_EQ(tools.size(), 4u);

  struct Case {
    std::string line;
    Env env;
    std::vector<std::string> ids;
  };
  const std::string typed = "tovra-ctl --url " + sandbox.url() + " --token " + token + " ";
  const std::string typed_quoted =
      "tovra-ctl --url='" + sandbox.url() + "' --token \"" + token + "\" ";
  const std::vector<Case> cases = {
      {.line = "tovra-ctl users delete ", .env = server_env, .ids = users},
      {.line = "tovra-ctl users set-oauth2-issuer ", .env = server_env, .ids = users},
      {.line = "tovra-ctl backends warmup ", .env = server_env, .ids = backends},
      {.line = "tovra-ctl smart-models update ", .env = server_env, .ids = models},
      {.line = "tovra-ctl sessions get ", .env = server_env, .ids = sessions},
      {.line = "tovra-ctl mcp-servers list-tools ", .env = server_env, .ids = mcp_servers},
      {.line = "tovra-ctl tools enable ", .env = server_env, .ids = tools},
      {.line = "tovra-ctl tools disable we", .env = server_env, .ids = {"web_search"}},
      // The URL and token typed before the group win over the environment's.
      {.line = typed + "users quota ", .env = {}, .ids = users},
      {.line = typed_quoted + "backends health ", .env = {}, .ids = backends},
      {.line = typed + "users quota ",
       .env = {{"TOVRA_URL", "http://127.0.0.1:1"}, {"TOVRA_ADMIN_TOKEN", "wrong"}},
       .ids = users},
      // The token in a file: tovra-ctl reads it, the shell never does.
      {.line = "tovra-ctl users delete ",
       .env = {{"TOVRA_URL", sandbox.url()}, {"TOVRA_ADMIN_TOKEN_FILE", token_file}},
       .ids = users},
      {.line = "tovra-ctl tools enable ",
       .env = {{"TOVRA_URL", sandbox.url()}, {"CREDENTIALS_DIRECTORY", credentials}},
       .ids = tools},
      // Refused by the server (wrong token), or no token at all: nothing.
      {.line = "tovra-ctl users delete ",
       .env = {{"TOVRA_URL", sandbox.url()}, {"TOVRA_ADMIN_TOKEN", "no"}},
       .ids = {}},
      {.line = "tovra-ctl users delete ", .env = {{"TOVRA_URL", sandbox.url()}}, .ids = {}},
      // Only the first positional takes an id, and a list takes none.
      {.line = "tovra-ctl users delete " + users[0] + " x", .env = server_env, .ids = {}},
      {.line = "tovra-ctl cache purge-semantic-one ", .env = server_env, .ids = {}},
  };
  for (Shell shell : {Shell::Bash, Shell::Zsh, Shell::Fish}) {
    if (!available(shell)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name_of(shell)) + ": " + c.line);
      EXPECT_EQ(sorted(offered_ids(shell, c.line, c.env)), sorted(c.ids));
    }
  }
}

// Ids that are no plain words: each shell offers them so that they reach tovra-ctl intact; one
// that a line cannot carry is left out. The answer is an object whose list is its first array,
// as the users list is.
TEST(IdCompletion, KeepsOddIdsIntact) {
  ScriptedServer server(json_reply(
      R"({"page":1,"users":[{"id":"with space","name":"a b"},{"id":"quo\"te's"},)"
      R"({"id":"back\\slash","name":"c"},{"id":"new\nline"},{"id":42,"name":"n"},)"
      R"({"id":"é-ü:1","name":"accents"},{"name":"no id"}],"zz":[{"id":"not the list"}]})"));
  ASSERT_TRUE(server.ok());
  Env env = {{"TOVRA_URL", server.url()}, {"TOVRA_ADMIN_TOKEN", "tok-odd"}};
  struct Case {
    Shell shell;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {.shell = Shell::Bash,
       .ids = {"42", "back\\\\slash", "quo\\\"te\\'s", "with\\ space", "é-ü:1"}},
      {.shell = Shell::Zsh, .ids = {"42", "back\\slash", "quo\"te's", "with space", "é-ü:1"}},
      {.shell = Shell::Fish, .ids = {"42", "back\\slash", "quo\"te's", "with space", "é-ü:1"}},
  };
  for (const Case& c : cases) {
    if (!available(c.shell)) continue;
    SCOPED_TRACE(name_of(c.shell));
    EXPECT_EQ(sorted(offered_ids(c.shell, "tovra-ctl users delete ", env)), c.ids);
  }
  // The request: the users list, with the token as the bearer.
  ASSERT_FALSE(server.received().empty());
  EXPECT_EQ(server.received()[0].request_line(), "GET /tovra/admin/users?page=1&limit=50 HTTP/1.1");
  EXPECT_EQ(server.received()[0].values("authorization"),
            std::vector<std::string>{"Bearer tok-odd"});
}

// Only the word the completion was called for is ever run, and only when it names tovra-ctl:
// a command before it (after "&&", ";" or "|", or one that runs it, as time, command and env
// do) is never asked for ids. Those commands here only note that they ran.
TEST(IdCompletion, RunsNothingButTovraCtl) {
  ScriptedServer server(json_reply(R"({"users":[{"id":"u-1"},{"id":"u-2"}]})"));
  ASSERT_TRUE(server.ok());
  TempDir dir;
  const std::string ran = dir.file("ran");
  ::mkdir(dir.file("bin").c_str(), 0700);
  for (const char* name : {"mycmd", "time", "strace"}) {
    std::string path =
        dir.write(std::string("bin/") + name, "#!/bin/sh\necho \"$0 $*\" >> '" + ran + "'\n");
    ::chmod(path.c_str(), 0700);
  }
  std::string ctl = tovra_ctl_path();
  Env env = {{"PATH", dir.file("bin") + ":" + ctl.substr(0, ctl.rfind('/')) + ":/usr/bin:/bin"},
             {"TOVRA_URL", server.url()},
             {"TOVRA_ADMIN_TOKEN", "tok-only-tovra-ctl"}};
  const std::vector<std::string> ids = {"u-1", "u-2"};
  struct Case {
    std::string line;
    bool offers_ids;  // every shell hands the completion a word naming tovra-ctl
  } cases[] = {
      {"tovra-ctl users delete ", true},
      {ctl + " users delete ", true},
      {"mycmd && tovra-ctl users delete ", true},
      {"mycmd; tovra-ctl users delete ", true},
      {"mycmd | tovra-ctl users delete ", true},
      {"time tovra-ctl users delete ", false},
      {"strace tovra-ctl users delete ", false},
      {"command tovra-ctl users delete ", false},
      {"env TOVRA_OUTPUT=json tovra-ctl users delete ", false},
  };
  for (Shell shell : {Shell::Bash, Shell::Zsh, Shell::Fish}) {
    if (!available(shell)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name_of(shell)) + ": " + c.line);
      bool timed_out = true;
      std::vector<std::string> offered = sorted(offered_ids(shell, c.line, env, &timed_out));
      EXPECT_FALSE(timed_out);
      if (c.offers_ids) {
        EXPECT_EQ(offered, ids);
      }
      EXPECT_EQ(read_file(ran), "");
    }
  }
}

// bash inserts what follows a quote the user opened and closes it after a single match, as it
// does for file names: the ids are written for the quote in force, so that the word reaches
// tovra-ctl as the server's id.
TEST(IdCompletion, WritesIdsForTheQuoteTheUserOpened) {
  ScriptedServer server(
      json_reply(R"({"users":[{"id":"with space"},{"id":"quo\"te's"},{"id":"back\\slash"},)"
                 R"({"id":"dol$lar`x`"}]})"));
  ASSERT_TRUE(server.ok());
  Env env = {{"TOVRA_URL", server.url()}, {"TOVRA_ADMIN_TOKEN", "tok-quotes"}};
  struct Case {
    std::string typed;     // the last word, as typed
    std::string inserted;  // what bash puts in its place (after the quote, when one is open)
  } cases[] = {
      {"wi", "with\\ space"},     {"\"wi", "with space"},   {"'wi", "with space"},
      {"\"with s", "with space"}, {"wi\"th s", "th space"}, {"qu", "quo\\\"te\\'s"},
      {"\"qu", "quo\\\"te's"},    {"'qu", "quo\"te'\\''s"}, {"ba", "back\\\\slash"},
      {"\"ba", "back\\\\slash"},  {"'ba", "back\\slash"},   {"\"do", "dol\\$lar\\`x\\`"},
      {"'do", "dol$lar`x`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(bash_proposals("tovra-ctl users delete " + c.typed, env), c.inserted + "\n");
  }
}

// The command line and environment of this test's own descendants, NUL-separated as /proc
// holds them.
struct ProcessTexts {
  std::string command_line;
  std::string environment;
};
std::vector<ProcessTexts> descendants() {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return {};
  while (dirent* entry = ::readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    std::string stat = read_file(std::string("/proc/") + entry->d_name + "/stat");
    size_t after_name = stat.rfind(')');
    if (after_name == std::string::npos) continue;
    std::istringstream fields(stat.substr(after_name + 1));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    parents.push_back({std::stoi(entry->d_name), parent});
  }
  ::closedir(proc);
  std::set<pid_t> family = {::getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parents) {
      if (family.count(parent) != 0 && family.insert(pid).second) grew = true;
    }
  }
  std::vector<ProcessTexts> processes;
  for (pid_t pid : family) {
    if (pid == ::getpid()) continue;
    std::string dir = "/proc/" + std::to_string(pid);
    processes.push_back({read_file(dir + "/cmdline"), read_file(dir + "/environ")});
  }
  return processes;
}

// Against a server that never answers, the completion gives up within its time limit, offers
// nothing, and all the while the token shows in no process's command line: it reaches
// tovra-ctl in the environment only.
TEST(IdCompletion, GivesUpOnASilentServerWithoutShowingTheToken) {
  SilentPort server;  // takes the connection, never answers
  ASSERT_TRUE(server.ok());
  const std::string token = "tok-never-in-argv-83d0c1";
  for (Shell shell : {Shell::Bash, Shell::Zsh, Shell::Fish}) {
    if (!available(shell)) continue;
    SCOPED_TRACE(name_of(shell));
    std::atomic<bool> done{false};
    std::atomic<bool> in_argv{false}, in_environment{false};
    std::thread watcher([&] {
      while (!done) {
        for (const ProcessTexts& process : descendants()) {
          if (process.command_line.find(token) != std::string::npos) in_argv = true;
          if (process.environment.find("TOVRA_ADMIN_TOKEN=" + token) != std::string::npos &&
              process.command_line.find("json") != std::string::npos) {
            in_environment = true;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    bool timed_out = true;
    std::vector<std::string> ids = offered_ids(
        shell, "tovra-ctl --url " + server.url() + " --token " + token + " users delete ", {},
        &timed_out);
    done = true;
    watcher.join();
    EXPECT_FALSE(timed_out);
    EXPECT_TRUE(ids.empty());
    EXPECT_FALSE(in_argv) << "the token appeared in a command line";
    EXPECT_TRUE(in_environment) << "tovra-ctl was never seen waiting with the token";
  }
}

}  // namespace
}  // namespace tovra::testing
