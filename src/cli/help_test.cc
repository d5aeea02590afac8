// Help texts of every level against golden files, usage and version lines, invocation names.
#include "cli/help.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/builtins.h"
#include "cli/commands/tree/top_tree.h"
#include "cli/parser.h"

namespace tovra::cli {
namespace {

using commands::command_tree;

// Checks help, usage and version output, mostly by running the parser on the whole command tree
// and inspecting the Exit it returns. all_levels walks the tree recursively, and the tests that
// loop over it cover a new command as soon as it is in the tree; such a command then needs its own
// golden file, named after its display name. The usage-line test builds Level values directly,
// because the context form takes a list of arguments chosen by the caller.
const std::string kGoldenDir = std::string(TOVRA_SOURCE_DIR) + "/src/cli/testdata/help/";

// A file that cannot be opened reads as an empty string, so an absent golden file shows up as a
// text mismatch with its path in the message. Binary mode keeps line ends as they are stored.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// `words` excludes the program name, which is put in front here. If parsing succeeds, the test is
// marked failed but goes on with a default Exit, so a loop over levels still reports the remaining
// ones.
Exit run(std::vector<std::string_view> words, const Environment& environment = {},
         Terminals terminals = {}) {
  words.insert(words.begin(), "tovra-ctl");
  ParseOutcome outcome = parse(command_tree(), words, environment, terminals);
  if (const Exit* exit = std::get_if<Exit>(&outcome)) return *exit;
  ADD_FAILURE() << "parsed instead of printing help";
  return {};
}

// Every level of the tree, the built-in help subcommands included, with the words naming it.
struct LevelPath {
  const CommandSpec* command;
  // Without the program name: empty for the top level, {"users", "list"} for that leaf.
  std::vector<std::string_view> words;
  // Joined with dashes as in version lines; it also names the golden file.
  std::string display_name;
};

// Adds a level before its subcommands. The display name is put together here rather than taken
// from Level::child, so the tests do not lean on the code they check. `out` keeps the command's
// address, so the tree must outlive the list.
void collect(const CommandSpec& command, std::vector<std::string_view> words,
             std::string display_name, std::vector<LevelPath>& out) {
  out.push_back({&command, words, display_name});
  for_each_subcommand(command, [&](const CommandSpec& sub) {
    // A fresh copy for each subcommand, so siblings all start from their parent's words.
    std::vector<std::string_view> sub_words = words;
    sub_words.push_back(sub.name);
    collect(sub, sub_words, display_name + "-" + std::string(sub.name), out);
  });
}

std::vector<LevelPath> all_levels() {
  std::vector<LevelPath> levels;
  collect(command_tree(), {}, "tovra-ctl", levels);
  return levels;
}

// The help of a level, asked for with --help, or with "help" for the help subcommands (they
// have no help flag).
std::vector<std::string_view> help_words(const LevelPath& level) {
  std::vector<std::string_view> words = level.words;
  if (is_help_command(*level.command)) {
    // For the level `users help` this gives "users help help".
    words.push_back("help");
  } else {
    words.push_back("--help");
  }
  return words;
}

TEST(HelpText, EveryLevelMatchesItsGoldenFile) {
  // Being set is enough, even to an empty value. The files are then rewritten and the text
  // comparison is skipped, while stream and status are still checked.
  bool update = std::getenv("TOVRA_UPDATE_GOLDEN") != nullptr;
  for (const LevelPath& level : all_levels()) {
    SCOPED_TRACE(level.display_name);
    Exit exit = run(help_words(level));
    EXPECT_EQ(exit.stream, Stream::Stdout);
    EXPECT_EQ(exit_code(exit.status), 0);
    std::string path = kGoldenDir + level.display_name + ".txt";
    if (update) {
      // The temporary stream closes at the end of the statement, so the file is complete before
      // the next level runs.
      std::ofstream(path, std::ios::binary) << exit.text;
      continue;
    }
    EXPECT_EQ(exit.text, read_file(path)) << "golden file " << path;
  }
}

TEST(HelpText, ShortFlagLongFlagAndHelpSubcommandPrintTheSameText) {
  for (const LevelPath& level : all_levels()) {
    SCOPED_TRACE(level.display_name);
    std::string expected = run(help_words(level)).text;
    // "help" followed by the names of the level, from the top.
    std::vector<std::string_view> through_help = {"help"};
    // For `users list` this runs "help users list", which must equal "users list --help".
    through_help.insert(through_help.end(), level.words.begin(), level.words.end());
    EXPECT_EQ(run(through_help).text, expected);
    if (!is_help_command(*level.command)) {
      std::vector<std::string_view> short_flag = level.words;
      short_flag.push_back("-h");
      EXPECT_EQ(run(short_flag).text, expected);
    }
  }
}

TEST(HelpText, NothingGivenShowsTheHelpOnStandardErrorWithStatus2) {
  for (const LevelPath& level : all_levels()) {
    // Only levels that answer an empty command line with help belong here; for others, running the
    // bare words may parse and make run report a failure.
    if (!level.command->help_when_empty()) continue;
    SCOPED_TRACE(level.display_name);
    Exit exit = run(level.words);
    EXPECT_EQ(exit.stream, Stream::Stderr);
    EXPECT_EQ(exit_code(exit.status), 2);
    // The text is the same as for --help; only the stream and the status differ.
    EXPECT_EQ(exit.text, run(help_words(level)).text);
  }
}

TEST(HelpText, EnvironmentAnnotationsShowTheValueButNeverTheToken) {
  Environment environment = Environment::from_pairs({{"TOVRA_URL", "https://proxy.example:3000"},
                                                     {"TOVRA_ADMIN_TOKEN", "secret-token"},
                                                     {"TOVRA_OUTPUT", "json"}});
  std::string text = run({"--help"}, environment).text;
  EXPECT_NE(text.find("      --url <URL>        [env: TOVRA_URL=https://proxy.example:3000] "
                      "[default: http://localhost:3000]\n"),
            std::string::npos)
      << text;
  // The newline right after the bracket matters: it shows that neither "=" nor any other
  // annotation follows the variable name.
  EXPECT_NE(text.find("      --token <TOKEN>    [env: TOVRA_ADMIN_TOKEN]\n"), std::string::npos);
  EXPECT_NE(text.find("[env: TOVRA_OUTPUT=json]"), std::string::npos);
  EXPECT_EQ(text.find("secret-token"), std::string::npos);
}

TEST(HelpText, EnvironmentValuesThatAreNotUtf8OrSpanLinesStayReadable) {
  Environment environment =
      Environment::from_pairs({{"TOVRA_URL", "http://a\xff"}, {"TOVRA_OUTPUT", "one\ntwo"}});
  std::string text = run({"--help"}, environment).text;
  // The single byte FF becomes U+FFFD, which is the three bytes EF BF BD in UTF-8.
  EXPECT_NE(text.find("[env: TOVRA_URL=http://a\xEF\xBF\xBD]"), std::string::npos) << text;
  // The continuation line lines up with the entry texts (C = 25 at the top level).
  EXPECT_NE(text.find("[env: TOVRA_OUTPUT=one\n" + std::string(25, ' ') + "two] [default: table]"),
            std::string::npos)
      << text;
}

TEST(HelpText, ColourWrapsEachStyledSpanAndNothingElse) {
  // Terminals are left at their default in this test, so the variable is what turns the colour on.
  Environment environment = Environment::from_pairs({{"CLICOLOR_FORCE", "1"}});
  std::string text = run({"audit-mode", "--help"}, environment).text;
  // The padding ignores escape sequences: "enable" is followed by three blanks, as in plain
  // output, because widths are computed from the names alone.
  EXPECT_EQ(text,
            "Gestion du mode audit\n"
            "\n"
            "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mtovra-ctl audit-mode\x1b[0m <COMMAND>\n"
            "\n"
            "\x1b[1m\x1b[4mCommands:\x1b[0m\n"
            "  \x1b[1menable\x1b[0m   Activer le mode audit pour un modèle\n"
            "  \x1b[1mdisable\x1b[0m  Désactiver le mode audit\n"
            "  \x1b[1mstatus\x1b[0m   Consulter l'état courant du mode audit\n"
            "  \x1b[1mhelp\x1b[0m     Print this message or the help of the given subcommand(s)\n"
            "\n"
            "\x1b[1m\x1b[4mOptions:\x1b[0m\n"
            "  \x1b[1m-h\x1b[0m, \x1b[1m--help\x1b[0m     Print help\n"
            "  \x1b[1m-V\x1b[0m, \x1b[1m--version\x1b[0m  Print version\n");
  std::string options = run({"users", "list", "--help"}, environment).text;
  // help.cc styles "--" and the name in two calls, yet one pair of escapes is expected around
  // "--page". Neighbouring pieces of the same style must therefore come out as one span.
  EXPECT_NE(options.find("      \x1b[1m--page\x1b[0m <PAGE>    [default: 1]\n"), std::string::npos)
      << options;
}

TEST(UsageLine, FullAndContextForms) {
  const CommandSpec& top = command_tree();
  Level root = Level::top(top, "tovra-ctl");
  // An unknown name falls back to the help command, so a misspelt one shows up as a wrong usage
  // line and not as a crash.
  auto child = [](const Level& level, std::string_view name) {
    for (const CommandSpec* sub : level.command->subcommands) {
      if (sub->name == name) return level.child(*sub);
    }
    return level.child(kHelpCommand);
  };
  Level users = child(root, "users");
  Level create = child(users, "create");
  // Returns the address of the row in the tree, since context_usage_line recognises repeats by
  // pointer. The cast on the null result gives both returns the same type, which the lambda's
  // deduced return type requires.
  auto arg = [](const Level& level, std::string_view id) {
    for (const ArgSpec& a : level.command->args) {
      if (a.id == id) return &a;
    }
    return static_cast<const ArgSpec*>(nullptr);
  };
  const ArgSpec* quota = arg(create, "quota");
  const ArgSpec* name = arg(create, "name");
  const ArgSpec* token = arg(root, "token");
  const ArgSpec* output = arg(root, "output");

  struct Case {
    std::string label;
    StyledText line;
    std::string expected;
  };
  // Two rules to read from the rows: a level without optional arguments of its own has no
  // [OPTIONS], and required options come first whatever the order of mention, so {quota, name}
  // gives --name before --quota.
  Case cases[] = {
      {"top", usage_line(root), "tovra-ctl [OPTIONS] --token <TOKEN> <COMMAND>"},
      {"group", usage_line(users), "tovra-ctl users <COMMAND>"},
      {"update", usage_line(child(users, "update")), "tovra-ctl users update [OPTIONS] <ID>"},
      {"delete", usage_line(child(users, "delete")), "tovra-ctl users delete <ID>"},
      {"help", usage_line(root.child(kHelpCommand)), "tovra-ctl help [COMMAND]..."},
      {"backends list", usage_line(child(child(root, "backends"), "list")),
       "tovra-ctl backends list"},
      {"context, empty list", context_usage_line(root, {}),
       "tovra-ctl [OPTIONS] --token <TOKEN> <COMMAND>"},
      {"context, required only", context_usage_line(root, std::vector{token}),
       "tovra-ctl --token <TOKEN> <COMMAND>"},
      {"context, option after the required ones",
       context_usage_line(root, std::vector{output, token, output}),
       "tovra-ctl --token <TOKEN> --output <OUTPUT> <COMMAND>"},
      {"context, create", context_usage_line(create, std::vector{quota, name}),
       "tovra-ctl users create --name <NAME> --quota <QUOTA>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.line.plain_text(), c.expected);
  }
}

TEST(VersionLine, UsesTheDisplayNameWhateverTheProgramIsCalled) {
  struct Case {
    std::vector<std::string_view> args;
    std::string expected;
  };
  // The "-Vh" row puts both short flags in one word; the version, which comes first, is what gets
  // printed.
  Case cases[] = {
      {{"tovra-ctl", "--version"}, "tovra-ctl 2.6.2\n"},
      {{"tovra-ctl", "-V"}, "tovra-ctl 2.6.2\n"},
      {{"/opt/other-name", "-V"}, "tovra-ctl 2.6.2\n"},
      {{"tovra-ctl", "users", "-V"}, "tovra-ctl-users 2.6.2\n"},
      {{"tovra-ctl", "users", "list", "--version"}, "tovra-ctl-users-list 2.6.2\n"},
      {{"tovra-ctl", "audit-mode", "enable", "-Vh"}, "tovra-ctl-audit-mode-enable 2.6.2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Both terminal settings are true here, and the expected line still holds no escape sequences.
    ParseOutcome outcome = parse(command_tree(), c.args, Environment(), {true, true});
    const Exit* exit = std::get_if<Exit>(&outcome);
    // Must be fatal: the checks below dereference the pointer.
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->stream, Stream::Stdout);
    EXPECT_EQ(exit_code(exit->status), 0);
    EXPECT_EQ(exit->text, c.expected);
  }
}

TEST(InvocationName, LastPathComponentWhenValidUtf8) {
  struct Case {
    std::optional<std::string_view> program;
    std::string expected;
  };
  // Empty components and "." are passed over, so "bin/tctl/." still gives "tctl", while "/", "."
  // and a final ".." leave no name and give the default.
  Case cases[] = {
      {std::nullopt, "tovra-ctl"},
      {"", "tovra-ctl"},
      {"tovra-ctl", "tovra-ctl"},
      {"/usr/local/bin/tctl", "tctl"},
      {"./bin/tctl", "tctl"},
      {"bin/tctl/", "tctl"},
      {"bin/tctl/.", "tctl"},
      {"/", "tovra-ctl"},
      {".", "tovra-ctl"},
      {"bin/..", "tovra-ctl"},
      {"/bin/t\xff", "tovra-ctl"},
      {"/bin/\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      // Valid last component, invalid directory: the argument as a whole is not text.
      {"/\xff/tctl", "tovra-ctl"},
  };
  for (const Case& c : cases) {
    // The placeholder only labels the trace when no program is given; the call below still
    // receives the empty optional.
    SCOPED_TRACE(std::string(c.program.value_or("(none)")));
    EXPECT_EQ(invocation_name(c.program), c.expected);
  }
}

TEST(InvocationName, AppearsInUsageLinesOfHelpAndErrors) {
  // Calls parse directly because run would put "tovra-ctl" in front, and the point here is a
  // different program path.
  std::vector<std::string_view> args = {"/opt/bin/tctl", "users", "delete", "--help"};
  ParseOutcome outcome = parse(command_tree(), args, Environment(), {});
  ASSERT_TRUE(std::holds_alternative<Exit>(outcome));
  // `delete` has no about text, so the output opens with "Usage:" and no blank line. The two
  // blanks after <ID> are the column padding and belong to the expected text.
  EXPECT_EQ(std::get<Exit>(outcome).text,
            "Usage: tctl users delete <ID>\n\n"
            "Arguments:\n"
            "  <ID>  \n\n"
            "Options:\n"
            "  -h, --help     Print help\n"
            "  -V, --version  Print version\n");
}

}  // namespace
}  // namespace tovra::cli
