// The parser end to end: argument vectors and environments in, parse results or exact texts out.
#include "cli/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/builtins.h"
#include "cli/commands/tree/top_tree.h"
#include "text/utf8.h"

namespace tovra::cli {
namespace {

using commands::command_tree;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Runs the parser on the real command tree, so a change to a command, option or default there can
// change the texts expected below. With `terminals` left out, neither stream is a terminal and the
// output is plain unless the environment forces colour.
ParseOutcome run(const std::vector<std::string>& words, const Pairs& environment = {},
                 Terminals terminals = {}) {
  // The parser takes the first argument as the program's name and drops it from the words, so the
  // cases list just what follows. The usage lines expected below start with this name.
  std::vector<std::string_view> args = {"tovra-ctl"};
  // The views point into the strings of `words`, which belong to the caller and live until parse
  // has returned.
  args.insert(args.end(), words.begin(), words.end());
  // The Environment is a temporary that lasts until the end of this statement, which is long
  // enough: the Parser that refers to it is a local of parse.
  return parse(command_tree(), args, Environment::from_pairs(environment), terminals);
}

// Writes the stored type as well as the value: text is quoted, unsigned numbers end in "u" and
// signed ones do not. Page 1 reads `1u` and quota -1 reads `-1`, so an argument converted to the
// wrong integer type fails the comparison.
std::string describe_value(const ArgValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return "\"" + *text + "\"";
  if (const auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  if (const auto* number = std::get_if<uint64_t>(&value)) return std::to_string(*number) + "u";
  // By now just the bool alternative is expected; std::get throws if the variant holds something
  // else, which fails the test rather than printing a wrong value.
  return std::get<bool>(value) ? "true" : "false";
}

// "tovra-ctl token=\"t\" url=...(default) > users > list page=1u(default) ...", the arguments of
// each level in declaration order.
std::string describe(const Matches& matches) {
  std::string out;
  // Follows the chain from the top level to the selected leaf, so the number of " > " separators
  // shows how deep the command line went.
  for (const Matches* level = &matches; level != nullptr; level = level->subcommand()) {
    if (!out.empty()) out += " > ";
    out += level->command().name;
    // Walks the declarations rather than the matches, so the text does not depend on the order of
    // the words. `--quota=-5 --active false` and the same two swapped give one description.
    for (const ArgSpec& declared : level->command().args) {
      // An optional argument without a value or a default has no match and is left out, as with
      // `cleanup` when --yes is not given.
      const MatchedArg* arg = level->find(declared);
      if (arg == nullptr) continue;
      out += " " + std::string(declared.id) + "=" + describe_value(arg->value);
      // A value from the command line carries no mark, so an unmarked value in an expected text
      // also claims that it came from the words.
      if (arg->source == ValueSource::Environment) out += "(env)";
      if (arg->source == ValueSource::Default) out += "(default)";
    }
  }
  return out;
}

// Compares the whole result as one line, so an extra match, a wrong source or a wrong level fails
// a case as surely as a wrong value does.
TEST(Parse, CommandLinesThatParse) {
  struct Case {
    std::vector<std::string> words;
    Pairs environment;
    std::string expected;
  };
  // What the top level looks like when `--token t` is the one thing given there. Cases that set
  // the URL or the output format, or take the token from the environment, write the top level out
  // in full instead.
  const std::string top =
      "tovra-ctl url=\"http://localhost:3000\"(default) token=\"t\" output=\"table\"(default)";
  // The cases pin how words are shared out. In `--url help --token users users quota x`, the first
  // "help" and "users" are values because an option is waiting for one; the second "users" selects
  // the subcommand. After `--`, "-1" and "--help" are plain values, and a lone "-" is one
  // anywhere. An attached value may start with a dash, as in `--quota=-5`. An empty TOVRA_URL
  // overrides the default URL, and `--output table` wins over TOVRA_OUTPUT. The extreme numbers,
  // such as 4294967295 for a page, are the last ones accepted.
  Case cases[] = {
      {{"--token", "t", "users", "list"},
       {},
       top + " > users > list page=1u(default) limit=50u(default)"},
      {{"--token=t", "--output", "json", "--url", "https://h/", "users", "list", "--page=0",
        "--limit", "7"},
       {},
       "tovra-ctl url=\"https://h/\" token=\"t\" output=\"json\" > users > list page=0u limit=7u"},
      {{"users", "list", "--page", "4294967295"},
       {{"TOVRA_ADMIN_TOKEN", "t"}, {"TOVRA_OUTPUT", "json"}, {"TOVRA_URL", ""}},
       "tovra-ctl url=\"\"(env) token=\"t\"(env) output=\"json\"(env) > users > list "
       "page=4294967295u limit=50u(default)"},
      {{"--output", "table", "--token", "t", "backends", "list"},
       {{"TOVRA_OUTPUT", "json"}},
       "tovra-ctl url=\"http://localhost:3000\"(default) token=\"t\" output=\"table\" > backends > "
       "list"},
      {{"--token", "t", "users", "update", "ID", "--quota=-5", "--active", "false"},
       {},
       top + " > users > update id=\"ID\" quota=-5 active=false"},
      {{"--token", "t", "users", "update", "--active=true", "--", "-1"},
       {},
       top + " > users > update id=\"-1\" active=true"},
      {{"--token", "t", "users", "delete", "help"}, {}, top + " > users > delete id=\"help\""},
      {{"--token", "t", "users", "delete", "-"}, {}, top + " > users > delete id=\"-\""},
      {{"--token", "t", "users", "delete", "--", "--help"},
       {},
       top + " > users > delete id=\"--help\""},
      {{"--token", "t", "users", "delete", ""}, {}, top + " > users > delete id=\"\""},
      {{"--url", "help", "--token", "users", "users", "quota", "x"},
       {},
       "tovra-ctl url=\"help\" token=\"users\" output=\"table\"(default) > users > quota id=\"x\""},
      {{"--token", "t", "users", "create", "--name", "help", "--email="},
       {},
       top + " > users > create name=\"help\" email=\"\" quota=-1(default)"},
      {{"--token", "t", "users", "create", "--quota=-9223372036854775808", "--name", ""},
       {},
       top + " > users > create name=\"\" quota=-9223372036854775808"},
      {{"--token", "t", "users", "set-oauth2-issuer", "--clear", "ID"},
       {},
       top + " > users > set-oauth2-issuer id=\"ID\" clear=true"},
      {{"--token", "t", "smart-models", "create", "--name", "a", "--system-prompt", "b",
        "--model-name", "c", "--max-parallel=-2147483648"},
       {},
       top + " > smart-models > create name=\"a\" system_prompt=\"b\" model_name=\"c\" "
             "max_parallel=-2147483648"},
      {{"--token", "t", "smart-models", "update", "u", "--is-active", "true", "--max-parallel",
        "+4"},
       {},
       top + " > smart-models > update id=\"u\" max_parallel=4 is_active=true"},
      {{"--token", "t", "audit-mode", "enable", "--timeout-secs", "18446744073709551615", "--model",
        "qwen3:0.6b"},
       {},
       top + " > audit-mode > enable model=\"qwen3:0.6b\" timeout_secs=18446744073709551615u"},
      {{"--token", "t", "audit-log", "--resource-type", "user", "--since", "2024-01-01"},
       {},
       top + " > audit-log since=\"2024-01-01\" resource_type=\"user\" limit=100u(default)"},
      {{"--token", "t", "cleanup", "--yes"}, {}, top + " > cleanup yes=true"},
      {{"--token", "t", "cleanup"}, {}, top + " > cleanup"},
      {{"--token", "t", "cache", "purge-search-one", "h\xC3\xA9"},
       {},
       top + " > cache > purge-search-one hash=\"h\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ParseOutcome outcome = run(c.words, c.environment);
    // An unexpected Exit prints its text and goes on to the next case, so one failure does not
    // hide the others. It also keeps std::get below from being reached without a parse result.
    if (const Exit* exit = std::get_if<Exit>(&outcome)) {
      ADD_FAILURE() << "exit " << exit_code(exit->status) << ":\n" << exit->text;
      continue;
    }
    EXPECT_EQ(describe(std::get<Matches>(outcome)), c.expected);
  }
}

// Checks the sources directly on the matches, using one argument from each of the three places,
// and then the shape of the subcommand chain.
TEST(Parse, ValueSourcesTellCommandLineEnvironmentAndDefaultApart) {
  ParseOutcome outcome =
      run({"--url", "http://a", "users", "list"}, {{"TOVRA_ADMIN_TOKEN", "from-env"}});
  ASSERT_TRUE(std::holds_alternative<Matches>(outcome));
  const Matches& top = std::get<Matches>(outcome);
  // The result of find is dereferenced without a check, so a missing match would crash the test
  // here rather than fail it; all three arguments must have a value in this run.
  EXPECT_EQ(top.find(commands::kTopUrl)->source, ValueSource::CommandLine);
  EXPECT_EQ(top.find(commands::kTopToken)->source, ValueSource::Environment);
  EXPECT_EQ(top.find(commands::kTopOutput)->source, ValueSource::Default);
  EXPECT_EQ(top.value(commands::kTopToken), "from-env");
  // Asserted rather than expected, since the lines below go through these pointers.
  ASSERT_NE(top.subcommand(), nullptr);
  ASSERT_NE(top.subcommand()->subcommand(), nullptr);
  // Page was not given, so this is the declared default, already converted to an unsigned number.
  EXPECT_EQ(top.subcommand()->subcommand()->value(commands::kUsersListPage), 1u);
  // `list` is a leaf, so the chain ends after the second subcommand.
  EXPECT_EQ(top.subcommand()->subcommand()->subcommand(), nullptr);
}

// A required argument the caller has a value for (the token from its file) is not missing, and
// only that: the parse result leaves it out, what is given still wins, and every other rule holds.
TEST(Parse, ArgumentsSuppliedElsewhereAreNotMissing) {
  // The parser compares addresses, so this must point at the very object that the command tree
  // lists. A copy with the same fields would leave the token reported as missing.
  const ArgSpec* const token[] = {&commands::kTopToken.declared};
  // Takes the words by value because it puts the program's name in front. The views passed in
  // refer to string literals, which outlive the results.
  auto parse_with = [&token](std::vector<std::string_view> words, const Pairs& environment) {
    words.insert(words.begin(), "tovra-ctl");
    return parse(command_tree(), words, Environment::from_pairs(environment), {}, token);
  };
  ParseOutcome missing = parse_with({"users", "list"}, {});
  ASSERT_TRUE(std::holds_alternative<Matches>(missing));
  // The supplied list only silences the error. It adds no match, so the caller has to look for an
  // absent token and fill it in on its own.
  EXPECT_EQ(std::get<Matches>(missing).find(commands::kTopToken), nullptr);
  // The next two runs show that the supplied list does not get in the way: a token from the words
  // or from the environment is stored as usual.
  ParseOutcome given = parse_with({"--token", "t", "users", "list"}, {});
  ASSERT_TRUE(std::holds_alternative<Matches>(given));
  EXPECT_EQ(std::get<Matches>(given).value(commands::kTopToken), "t");
  ParseOutcome from_environment = parse_with({"users", "list"}, {{"TOVRA_ADMIN_TOKEN", "t"}});
  ASSERT_TRUE(std::holds_alternative<Matches>(from_environment));
  EXPECT_EQ(std::get<Matches>(from_environment).value(commands::kTopToken), "t");
  // Nothing given at all is still the help, and a missing argument of a command still an error.
  const Exit* bare = std::get_if<Exit>(&(missing = parse_with({}, {})));
  // get_if needs the address of a named variant, which is why the outcome is assigned to `missing`
  // first. `bare` then points into that variable.
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->status, ExitStatus::Usage);
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with this line.
  EXPECT_EQ(bare->text.rfind("CLI d'administration tovra-ai-proxy\n", 0), 0u) << bare->text;
  // Overwrites `missing`, and with it what `bare` points at, so the checks on `bare` have to stand
  // above this line.
  const Exit* no_name = std::get_if<Exit>(&(missing = parse_with({"smart-models", "create"}, {})));
  ASSERT_NE(no_name, nullptr);
  EXPECT_EQ(no_name->status, ExitStatus::Usage);
  EXPECT_NE(no_name->text.find("--name <NAME>"), std::string::npos) << no_name->text;
  // The error arises while `create` is completed, and it covers the arguments of that level alone.
  // The top level, where the token belongs, is not completed after it.
  EXPECT_EQ(no_name->text.find("--token"), std::string::npos) << no_name->text;
}

// A usage error unless told otherwise.
struct ExitCase {
  std::vector<std::string> words;
  Pairs environment;
  std::string text;
  // The two defaults let an ordinary error case stop after its text; help cases name standard
  // output and Success explicitly.
  Stream stream = Stream::Stderr;
  ExitStatus status = ExitStatus::Usage;
};

// Compares stream, status and the exact text. Styles do not come into it unless a case's
// environment asks for them, since run is called without terminals.
void check_exits(const std::vector<ExitCase>& cases) {
  for (const ExitCase& c : cases) {
    // The words identify the case in a failure report. They are joined by spaces, so an empty word
    // shows up just as an extra space.
    std::string label;
    for (const std::string& word : c.words) label += word + " ";
    SCOPED_TRACE(label);
    ParseOutcome outcome = run(c.words, c.environment);
    const Exit* exit = std::get_if<Exit>(&outcome);
    // A command line that parsed by mistake is reported with what it parsed to, and the loop goes
    // on to the next case.
    if (exit == nullptr) {
      ADD_FAILURE() << "parsed: " << describe(std::get<Matches>(outcome));
      continue;
    }
    EXPECT_EQ(exit->stream, c.stream);
    // Compared as numbers, so that a mismatch is printed as the process statuses.
    EXPECT_EQ(exit_code(exit->status), exit_code(c.status));
    EXPECT_EQ(exit->text, c.text);
  }
}

// Starts with two newlines: the first ends the line before, the second leaves an empty line. The
// callers therefore pass messages without a trailing newline.
constexpr std::string_view kFooter = "\n\nFor more information, try '--help'.\n";
// For runs in which the required token should play no part, so that an error can come from nothing
// but the words or the other variables.
const Pairs kToken = {{"TOVRA_ADMIN_TOKEN", "t"}};

// The message `main` with its added lines and tips, then the usage line (if any) and footer.
std::string message(std::string_view main, std::string_view usage = {}) {
  std::string text = "error: " + std::string(main);
  // Errors about a value that does not convert carry no usage line, so their cases leave `usage`
  // empty. Invalid UTF-8 and the structural errors do carry one.
  if (!usage.empty()) text += "\n\nUsage: " + std::string(usage);
  return text + std::string(kFooter);
}

// The general form of the usage. Errors that mention particular arguments replace `[OPTIONS]` with
// those, so their cases spell the line out.
constexpr std::string_view kTopUsage = "tovra-ctl [OPTIONS] --token <TOKEN> <COMMAND>";

// Covers words that match nothing, and when a tip is added. In `--url users list`, "users" is the
// value of --url, so "list" is what the top level rejects. Options belong to their own level:
// --output after `users list` is unknown there. For `users --page 1 list` the later words are
// searched, and the tip names `list --page`. With `--quota=1 delete update create`, `delete` is
// passed over and `update` wins because it comes before `create` in the words. The misspelled
// `--pag` at the top level gets no such tip, although `users list` has --page.
TEST(UsageErrors, UnknownWordsOptionsAndSubcommands) {
  // A dashed word is never taken as a separate value, so `--quota -1` fails on "-1". Just the
  // first character is named: "-12" is reported as '-1', and "-xV" as '-x' without reaching the V.
  // That character is a whole one, so é stays intact and the byte FF turns into the replacement
  // character. The advice to use `--` appears for `users update`, which has a positional argument,
  // and not for `users create`, which has none. After `--`, the exact name "list" gets a tip, but
  // the misspelled "lst" does not.
  check_exits({
      {{"user", "list"},
       {},
       "error: unrecognized subcommand 'user'\n"
       "\n"
       "  tip: a similar subcommand exists: 'users'\n"
       "\n"
       "Usage: tovra-ctl [OPTIONS] --token <TOKEN> <COMMAND>\n"
       "\n"
       "For more information, try '--help'.\n"},
      {{"hepl"},
       {},
       message("unrecognized subcommand 'hepl'\n\n  tip: a similar subcommand exists: 'help'",
               kTopUsage)},
      {{"cache", "purge"},
       {},
       message("unrecognized subcommand 'purge'\n\n  tip: some similar subcommands exist: "
               "'purge-semantic-one', 'purge-search-one', 'purge-semantic', 'purge-search'",
               "tovra-ctl cache <COMMAND>")},
      {{"--url", "users", "list"}, {}, message("unrecognized subcommand 'list'", kTopUsage)},
      {{"-"}, {}, message("unrecognized subcommand '-'", kTopUsage)},
      {{"users", "list", "--output", "json"},
       kToken,
       message("unexpected argument '--output' found", "tovra-ctl users list [OPTIONS]")},
      {{"users", "list", "--pag", "3"},
       {},
       message("unexpected argument '--pag' found\n\n  tip: a similar argument exists: '--page'",
               "tovra-ctl users list --page <PAGE>")},
      {{"users", "list", "--limit", "3", "--verison"},
       {},
       message("unexpected argument '--verison' found\n\n"
               "  tip: a similar argument exists: '--version'",
               "tovra-ctl users list --limit <LIMIT> --version")},
      {{"users", "create", "--name", "x", "--qouta=5"},
       {},
       message("unexpected argument '--qouta' found\n\n  tip: a similar argument exists: '--quota'",
               "tovra-ctl users create --name <NAME> --quota <QUOTA>")},
      {{"users", "--page", "1", "list"},
       {},
       message("unexpected argument '--page' found\n\n  tip: 'list --page' exists",
               "tovra-ctl users <COMMAND>")},
      {{"users", "--quota=1", "delete", "update", "create"},
       {},
       message("unexpected argument '--quota' found\n\n  tip: 'update --quota' exists",
               "tovra-ctl users <COMMAND>")},
      {{"--pag", "1", "users", "list"},
       {},
       message("unexpected argument '--pag' found", kTopUsage)},
      {{"users", "update", "--foo=1", "ID"},
       {},
       message("unexpected argument '--foo' found\n\n  tip: to pass '--foo' as a value, use "
               "'-- --foo'",
               "tovra-ctl users update [OPTIONS] <ID>")},
      {{"users", "update", "--quota", "-1", "ID"},
       {},
       message("unexpected argument '-1' found\n\n  tip: to pass '-1' as a value, use '-- -1'",
               "tovra-ctl users update [OPTIONS] <ID>")},
      {{"users", "update", "ID", "--quota", "-12"},
       {},
       message("unexpected argument '-1' found\n\n  tip: to pass '-1' as a value, use '-- -1'",
               "tovra-ctl users update [OPTIONS] <ID>")},
      {{"users", "create", "--name", "x", "--quota", "-5"},
       {},
       message("unexpected argument '-5' found", "tovra-ctl users create [OPTIONS] --name <NAME>")},
      {{"users", "list", "-xV"},
       {},
       message("unexpected argument '-x' found", "tovra-ctl users list [OPTIONS]")},
      {{"users", "list", "-\xC3\xA9"},
       {},
       message("unexpected argument '-\xC3\xA9' found", "tovra-ctl users list [OPTIONS]")},
      {{"users", "list", "-\xFFh"},
       {},
       message("unexpected argument '-\xEF\xBF\xBD' found", "tovra-ctl users list [OPTIONS]")},
      {{"users", "delete", "a", "b"},
       {},
       message("unexpected argument 'b' found", "tovra-ctl users delete <ID>")},
      {{"users", "list", "help"},
       {},
       message("unexpected argument 'help' found", "tovra-ctl users list [OPTIONS]")},
      {{"backends", "list", "x\xFF"},
       {},
       message("unexpected argument 'x\xEF\xBF\xBD' found", "tovra-ctl backends list")},
      {{"users", "--", "list"},
       {},
       message("unexpected argument 'list' found\n\n"
               "  tip: subcommand 'list' exists; to use it, remove the '--' before it",
               "tovra-ctl users <COMMAND>")},
      {{"--", "help"},
       {},
       message("unexpected argument 'help' found\n\n"
               "  tip: subcommand 'help' exists; to use it, remove the '--' before it",
               kTopUsage)},
      {{"users", "--", "lst"},
       {},
       message("unexpected argument 'lst' found", "tovra-ctl users <COMMAND>")},
  });
}

// Sorts the ways a value can fail. An empty value for an argument with a fixed set of choices
// counts as not supplied, whether it comes from `--output=`, `--output ""` or an empty variable,
// while an empty page number is a failed conversion. Choices are case-sensitive: "JSON" is refused
// and gets no tip, but "jsno" is close enough to suggest "json". Bytes that are not UTF-8 are
// replaced before a refused choice is shown. For free text and numbers they give an error of their
// own, which does not repeat the value.
TEST(UsageErrors, ValuesAndTheirConversion) {
  // Numbers fail in two stages. 4294967296 can be read but lies one above the limit of --page, so
  // the message gives the range; 99999999999999999999 does not fit in 64 bits and fails before any
  // range is looked at. A plus sign is accepted and dropped from the number, though the quoted
  // value keeps it. For --limit, -1 is out of range, while for --timeout-secs the minus sign is
  // already an invalid digit. The invalid UTF-8 samples include an overlong form (C0 AF), an
  // encoded surrogate (ED A0 80) and a sequence cut short (E2 82).
  check_exits({
      {{"--output", "xml", "users", "list"},
       {},
       "error: invalid value 'xml' for '--output <OUTPUT>'\n"
       "  [possible values: table, json]\n"
       "\n"
       "For more information, try '--help'.\n"},
      {{"--output", "JSON", "users", "list"},
       kToken,
       message("invalid value 'JSON' for '--output <OUTPUT>'\n  [possible values: table, json]")},
      {{"--output=jsno", "users", "list"},
       kToken,
       message("invalid value 'jsno' for '--output <OUTPUT>'\n  [possible values: table, json]"
               "\n\n  tip: a similar value exists: 'json'")},
      {{"users", "list"},
       {{"TOVRA_ADMIN_TOKEN", "t"}, {"TOVRA_OUTPUT", "JSON"}},
       message("invalid value 'JSON' for '--output <OUTPUT>'\n  [possible values: table, json]")},
      {{"users", "list"},
       {{"TOVRA_ADMIN_TOKEN", "t"}, {"TOVRA_OUTPUT", ""}},
       message("a value is required for '--output <OUTPUT>' but none was supplied\n"
               "  [possible values: table, json]")},
      {{"--output=", "users", "list"},
       kToken,
       message("a value is required for '--output <OUTPUT>' but none was supplied\n"
               "  [possible values: table, json]")},
      {{"--output", ""},
       kToken,
       message("a value is required for '--output <OUTPUT>' but none was supplied\n"
               "  [possible values: table, json]")},
      {{"--output=\xFFjson", "users", "list"},
       kToken,
       message("invalid value '\xEF\xBF\xBDjson' for '--output <OUTPUT>'\n"
               "  [possible values: table, json]\n\n  tip: a similar value exists: 'json'")},
      {{"users", "update", "ID", "--active", "tr\xE2\x82ue"},
       kToken,
       message("invalid value 'tr\xEF\xBF\xBDue' for '--active <ACTIVE>'\n"
               "  [possible values: true, false]\n\n  tip: a similar value exists: 'true'")},
      {{"users", "update", "ID", "--active="},
       kToken,
       message("a value is required for '--active <ACTIVE>' but none was supplied\n"
               "  [possible values: true, false]")},
      {{"users", "update", "ID", "--active", "TRUE"},
       kToken,
       message("invalid value 'TRUE' for '--active <ACTIVE>'\n  [possible values: true, false]")},
      {{"users", "update", "--quota", "--", "-1", "ID"},
       {},
       message("a value is required for '--quota <QUOTA>' but none was supplied")},
      {{"users", "create", "--name"},
       {},
       message("a value is required for '--name <NAME>' but none was supplied")},
      {{"--output"},
       {},
       message("a value is required for '--output <OUTPUT>' but none was supplied\n"
               "  [possible values: table, json]")},
      {{"users", "list", "--page", "+4294967296"},
       {},
       message("invalid value '+4294967296' for '--page <PAGE>': 4294967296 is not in "
               "0..=4294967295")},
      {{"users", "list", "--page", "4294967296"},
       {},
       message("invalid value '4294967296' for '--page <PAGE>': 4294967296 is not in "
               "0..=4294967295")},
      {{"users", "list", "--limit=-1"},
       {},
       message("invalid value '-1' for '--limit <LIMIT>': -1 is not in 0..=4294967295")},
      {{"users", "list", "--page", "0x10"},
       {},
       message("invalid value '0x10' for '--page <PAGE>': invalid digit found in string")},
      {{"users", "list", "--page="},
       {},
       message("invalid value '' for '--page <PAGE>': cannot parse integer from empty string")},
      {{"users", "list", "--page", "99999999999999999999"},
       {},
       message("invalid value '99999999999999999999' for '--page <PAGE>': number too large to "
               "fit in target type")},
      {{"users", "create", "--name", "x", "--quota=-9223372036854775809"},
       {},
       message("invalid value '-9223372036854775809' for '--quota <QUOTA>': number too small to "
               "fit in target type")},
      {{"smart-models", "update", "u", "--max-parallel=2147483648"},
       {},
       message("invalid value '2147483648' for '--max-parallel <MAX_PARALLEL>': 2147483648 is "
               "not in -2147483648..=2147483647")},
      {{"audit-mode", "enable", "--model", "m", "--timeout-secs=-1"},
       {},
       message("invalid value '-1' for '--timeout-secs <TIMEOUT_SECS>': invalid digit found in "
               "string")},
      {{"users", "list", "--page", "\xFF"},
       {},
       message("invalid UTF-8 was detected in one or more arguments",
               "tovra-ctl users list [OPTIONS]")},
      {{"users", "delete", "a\xC0\xAF"},
       {},
       message("invalid UTF-8 was detected in one or more arguments",
               "tovra-ctl users delete <ID>")},
      {{"--url=\xFF", "users", "list"},
       {},
       message("invalid UTF-8 was detected in one or more arguments", kTopUsage)},
      {{"users", "list"},
       {{"TOVRA_ADMIN_TOKEN", "\xED\xA0\x80"}},
       message("invalid UTF-8 was detected in one or more arguments", kTopUsage)},
  });
}

// Covers errors about how arguments combine. A flag with an attached value fails even when that
// value is empty, so `--help=` does not show the help. A repetition is reported when the second
// name is read: `--page=1 --page` does not complain about the missing second value, and repeating
// the same value is no excuse. In a conflict, the argument given first is named first, and the
// usage line keeps that one and drops the other. The two --issuer and --clear cases show the same
// pair in both orders.
TEST(UsageErrors, FlagsRepetitionsConflictsAndMissingArguments) {
  // Missing arguments are found when a level is completed. `users list` alone finishes the `list`
  // level first and only then misses the token at the top. The usage line names what was given,
  // including a URL from the environment, together with what is missing, but no defaults. In the
  // smart-models case it follows neither the order of the words nor that of the message. The last
  // three cases have no subcommand but do have a value from somewhere, so they get the error
  // instead of the help; with just --url given, this comes before the missing token.
  check_exits({
      {{"cleanup", "--yes=no"},
       {},
       message("unexpected value 'no' for '--yes' found; no more were expected",
               "tovra-ctl cleanup --yes")},
      {{"users", "create", "--name", "n", "--email", "e", "--help="},
       {},
       message("unexpected value '' for '--help' found; no more were expected",
               "tovra-ctl users create --name <NAME> --email <EMAIL> --help")},
      {{"cleanup", "--yes", "--yes"},
       {},
       message("the argument '--yes' cannot be used multiple times",
               "tovra-ctl cleanup [OPTIONS]")},
      {{"users", "list", "--page", "1", "--page", "1"},
       {},
       message("the argument '--page <PAGE>' cannot be used multiple times",
               "tovra-ctl users list [OPTIONS]")},
      {{"users", "list", "--page=1", "--page"},
       {},
       message("the argument '--page <PAGE>' cannot be used multiple times",
               "tovra-ctl users list [OPTIONS]")},
      {{"--token", "a", "--token=b", "users", "list"},
       {},
       message("the argument '--token <TOKEN>' cannot be used multiple times", kTopUsage)},
      {{"users", "set-oauth2-issuer", "ID", "--issuer", "a", "--clear"},
       {},
       message("the argument '--issuer <ISSUER>' cannot be used with '--clear'",
               "tovra-ctl users set-oauth2-issuer --issuer <ISSUER> <ID>")},
      {{"users", "set-oauth2-issuer", "--clear", "--issuer=a"},
       {},
       message("the argument '--clear' cannot be used with '--issuer <ISSUER>'",
               "tovra-ctl users set-oauth2-issuer --clear <ID>")},
      {{"users", "list"},
       {},
       "error: the following required arguments were not provided:\n"
       "  --token <TOKEN>\n"
       "\n"
       "Usage: tovra-ctl --token <TOKEN> <COMMAND>\n"
       "\n"
       "For more information, try '--help'.\n"},
      {{"--output", "json", "users", "list"},
       {},
       message("the following required arguments were not provided:\n  --token <TOKEN>",
               "tovra-ctl --token <TOKEN> --output <OUTPUT> <COMMAND>")},
      {{"users", "list"},
       {{"TOVRA_URL", "http://a"}},
       message("the following required arguments were not provided:\n  --token <TOKEN>",
               "tovra-ctl --token <TOKEN> --url <URL> <COMMAND>")},
      {{"smart-models", "create", "--max-parallel=3", "--name", "x"},
       {},
       message("the following required arguments were not provided:\n"
               "  --system-prompt <SYSTEM_PROMPT>\n  --model-name <MODEL_NAME>",
               "tovra-ctl smart-models create --name <NAME> --system-prompt <SYSTEM_PROMPT> "
               "--model-name <MODEL_NAME> --max-parallel <MAX_PARALLEL>")},
      {{"users", "update", "--quota=3"},
       {},
       message("the following required arguments were not provided:\n  <ID>",
               "tovra-ctl users update --quota <QUOTA> <ID>")},
      {{"audit-mode", "enable"},
       {},
       message("the following required arguments were not provided:\n  --model <MODEL>",
               "tovra-ctl audit-mode enable --model <MODEL>")},
      {{},
       kToken,
       message("'tovra-ctl' requires a subcommand but one was not provided\n"
               "  [subcommands: users, backends, smart-models, sessions, cache, tools, "
               "mcp-servers, audit-log, audit-mode, cleanup, help]",
               kTopUsage)},
      {{},
       {{"TOVRA_OUTPUT", "json"}},
       message("'tovra-ctl' requires a subcommand but one was not provided\n"
               "  [subcommands: users, backends, smart-models, sessions, cache, tools, "
               "mcp-servers, audit-log, audit-mode, cleanup, help]",
               kTopUsage)},
      {{"--url", "http://a"},
       {},
       message("'tovra-ctl' requires a subcommand but one was not provided\n"
               "  [subcommands: users, backends, smart-models, sessions, cache, tools, "
               "mcp-servers, audit-log, audit-mode, cleanup, help]",
               kTopUsage)},
  });
}

// Checks the words after "help". They are looked up from the level where "help" stood, and the
// usage line belongs to the last command that was found: `help users lst` fails with the usage of
// `users`. Unlike a misspelled subcommand elsewhere, an unknown topic gets no tip: `users lst`
// suggests 'list', `help users lst` does not.
TEST(UsageErrors, HelpSubcommand) {
  // The help command has no -h or --version of its own, so both are unexpected arguments there. A
  // topic that is not valid UTF-8 fails while it is stored as a value, before any command is
  // looked up, which is why the usage is that of `help` itself.
  check_exits({
      {{"help", "users", "lst"},
       {},
       message("unrecognized subcommand 'lst'", "tovra-ctl users <COMMAND>")},
      {{"help", "nope"}, {}, message("unrecognized subcommand 'nope'", kTopUsage)},
      {{"help", "users", "list", "extra"},
       {},
       message("unrecognized subcommand 'extra'", "tovra-ctl users list [OPTIONS]")},
      {{"help", "-h"},
       {},
       message("unexpected argument '-h' found\n\n  tip: to pass '-h' as a value, use '-- -h'",
               "tovra-ctl help [COMMAND]...")},
      {{"users", "help", "--version"},
       {},
       message("unexpected argument '--version' found\n\n"
               "  tip: to pass '--version' as a value, use '-- --version'",
               "tovra-ctl users help [COMMAND]...")},
      {{"help", "\xFF"},
       {},
       message("invalid UTF-8 was detected in one or more arguments",
               "tovra-ctl help [COMMAND]...")},
  });
}

// Which error comes first: the deepest level, then its parent; values held until completion.
TEST(UsageErrors, OrderOfDetection) {
  // The same text is expected from `users list --help`, from `help users list` and from `-hx`, so
  // the cases share one copy. Comparing against it also shows that the routes to the help agree.
  const std::string list_help =
      "Usage: tovra-ctl users list [OPTIONS]\n\nOptions:\n"
      "      --page <PAGE>    [default: 1]\n      --limit <LIMIT>  [default: 50]\n"
      "  -h, --help           Print help\n  -V, --version        Print version\n";
  // The first cases hold a bad --output at the top level. Unattached, it waits until that level is
  // completed, so help, an unknown subcommand or an empty `users` further down ends the run first;
  // attached with '=', it fails immediately. Within one level, a known option settles the waiting
  // value and an unknown one does not: `--page x --limit 5` reports x, `--page x --bogus` reports
  // --bogus. Between --help and --bogus, whichever comes first decides. The last case takes its
  // expected text from a run of `help`, so `--help` and `help` have to print the same.
  check_exits({
      {{"--output", "xml", "users", "list", "--help"},
       {},
       list_help,
       Stream::Stdout,
       ExitStatus::Success},
      {{"--output", "xml", "help", "users", "list"},
       {},
       list_help,
       Stream::Stdout,
       ExitStatus::Success},
      {{"--output=xml", "users", "list", "--help"},
       {},
       message("invalid value 'xml' for '--output <OUTPUT>'\n  [possible values: table, json]")},
      {{"--output", "xml", "users", "lst"},
       {},
       message("unrecognized subcommand 'lst'\n\n  tip: a similar subcommand exists: 'list'",
               "tovra-ctl users <COMMAND>")},
      {{"--output", "xml", "users"},
       {},
       "Gestion des utilisateurs\n\nUsage: tovra-ctl users <COMMAND>\n\nCommands:\n"
       "  list               \n  create             \n  update             \n"
       "  delete             \n  rotate-key         \n  quota              \n"
       "  reset-quota        \n  set-oauth2-issuer  \n"
       "  help               Print this message or the help of the given subcommand(s)\n\n"
       "Options:\n  -h, --help     Print help\n  -V, --version  Print version\n"},
      {{"users", "lst"},
       {{"TOVRA_OUTPUT", "xml"}},
       message("unrecognized subcommand 'lst'\n\n  tip: a similar subcommand exists: 'list'",
               "tovra-ctl users <COMMAND>")},
      {{"users", "list", "--page", "x"},
       {},
       message("invalid value 'x' for '--page <PAGE>': invalid digit found in string")},
      {{"users", "list", "--page", "x", "--limit", "5"},
       kToken,
       message("invalid value 'x' for '--page <PAGE>': invalid digit found in string")},
      {{"users", "update", "--quota", "x", "ID"},
       kToken,
       message("invalid value 'x' for '--quota <QUOTA>': invalid digit found in string")},
      {{"users", "list", "--page", "x", "--bogus"},
       kToken,
       message("unexpected argument '--bogus' found", "tovra-ctl users list --page <PAGE>")},
      {{"users", "list", "--page", "x", "-x"},
       kToken,
       message("unexpected argument '-x' found", "tovra-ctl users list [OPTIONS]")},
      {{"users", "list", "--page", "5", "--help"},
       {},
       list_help,
       Stream::Stdout,
       ExitStatus::Success},
      {{"users", "list", "--page", "x", "--help"},
       {},
       message("invalid value 'x' for '--page <PAGE>': invalid digit found in string")},
      {{"users", "list", "--page", "-h"},
       {},
       message("a value is required for '--page <PAGE>' but none was supplied")},
      {{"users", "list", "--help", "--bogus"}, {}, list_help, Stream::Stdout, ExitStatus::Success},
      {{"users", "list", "--bogus", "--help"},
       {},
       message("unexpected argument '--bogus' found", "tovra-ctl users list [OPTIONS]")},
      {{"users", "list", "-hx"}, {}, list_help, Stream::Stdout, ExitStatus::Success},
      {{"users", "set-oauth2-issuer", "--issuer", "a", "--clear"},
       {},
       message("the argument '--issuer <ISSUER>' cannot be used with '--clear'",
               "tovra-ctl users set-oauth2-issuer --issuer <ISSUER> <ID>")},
      {{"users", "list", "--page", "1"},
       {{"TOVRA_URL", "\xFF"}},
       message("invalid UTF-8 was detected in one or more arguments", kTopUsage)},
      {{"--help", "--bogus"},
       {},
       std::get<Exit>(run({"help"})).text,
       Stream::Stdout,
       ExitStatus::Success},
  });
}

// Checks the exact placement of the styles. The escape sequences are the usual terminal ones: 1 is
// bold, 4 underline, 31 red, 32 green, 33 yellow, and 0 resets. A rejected word is yellow, a
// suggestion green.
TEST(Colour, StylesFollowTheStreamThatReceivesTheText) {
  // Forces colour without a terminal. run passes none here, so without this variable the texts
  // would come out plain.
  const Pairs force = {{"CLICOLOR_FORCE", "1"}};
  // Adds the token for the cases with empty words, so that a missing token cannot be the reason
  // for their errors.
  const Pairs force_with_token = {{"CLICOLOR_FORCE", "1"}, {"TOVRA_ADMIN_TOKEN", "t"}};
  ParseOutcome error = run({"user", "list"}, force);
  // Written out in full as the model for the layout: two styles in a row for the heading, and one
  // reset that ends both. In the usage line the command and the option name are bold while
  // `<TOKEN>` stays plain; in the messages below, an option is bold together with its placeholder.
  EXPECT_EQ(std::get<Exit>(error).text,
            "\x1b[1m\x1b[31merror:\x1b[0m unrecognized subcommand '\x1b[33muser\x1b[0m'\n"
            "\n"
            "  \x1b[32mtip:\x1b[0m a similar subcommand exists: '\x1b[32musers\x1b[0m'\n"
            "\n"
            "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mtovra-ctl\x1b[0m [OPTIONS] \x1b[1m--token\x1b[0m "
            "<TOKEN> <COMMAND>\n"
            "\n"
            "For more information, try '\x1b[1m--help\x1b[0m'.\n");

  struct Case {
    std::vector<std::string> words;
    Pairs environment;
    std::string expected;
  };
  // One case for each of several message shapes: a list of choices, missing arguments, the advice
  // about `--`, an option of another level, a flag with a value and a missing subcommand. Apart
  // from the escapes, the wording is that of the plain messages tested above, so a change in
  // wording has to be made in both places.
  Case cases[] = {
      {{"--output", "jsno", "users", "list"},
       force,
       "\x1b[1m\x1b[31merror:\x1b[0m invalid value '\x1b[33mjsno\x1b[0m' for "
       "'\x1b[1m--output <OUTPUT>\x1b[0m'\n"
       "  [possible values: \x1b[32mtable\x1b[0m, \x1b[32mjson\x1b[0m]\n\n"
       "  \x1b[32mtip:\x1b[0m a similar value exists: '\x1b[32mjson\x1b[0m'\n\n"
       "For more information, try '\x1b[1m--help\x1b[0m'.\n"},
      {{"users", "list"},
       force,
       "\x1b[1m\x1b[31merror:\x1b[0m the following required arguments were not provided:\n"
       "  \x1b[32m--token <TOKEN>\x1b[0m\n\n"
       "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mtovra-ctl\x1b[0m \x1b[1m--token\x1b[0m <TOKEN> "
       "<COMMAND>\n\n"
       "For more information, try '\x1b[1m--help\x1b[0m'.\n"},
      {{"users", "update", "--quota", "-1"},
       force,
       "\x1b[1m\x1b[31merror:\x1b[0m unexpected argument '\x1b[33m-1\x1b[0m' found\n\n"
       "  \x1b[32mtip:\x1b[0m to pass '\x1b[33m-1\x1b[0m' as a value, use '\x1b[32m-- "
       "-1\x1b[0m'\n\n"
       "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mtovra-ctl users update\x1b[0m [OPTIONS] <ID>\n\n"
       "For more information, try '\x1b[1m--help\x1b[0m'.\n"},
      {{"users", "--", "list"},
       force,
       "\x1b[1m\x1b[31merror:\x1b[0m unexpected argument '\x1b[33mlist\x1b[0m' found\n\n"
       "  \x1b[32mtip:\x1b[0m subcommand '\x1b[32mlist\x1b[0m' exists; to use it, remove the "
       "'\x1b[33m--\x1b[0m' before it\n\n"
       "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mtovra-ctl users\x1b[0m <COMMAND>\n\n"
       "For more information, try '\x1b[1m--help\x1b[0m'.\n"},
      {{"users", "--page", "1", "list"},
       force,
       "\x1b[1m\x1b[31merror:\x1b[0m unexpected argument '\x1b[33m--page\x1b[0m' found\n\n"
       "  \x1b[32mtip:\x1b[0m '\x1b[32mlist --page\x1b[0m' exists\n\n"
       "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mtovra-ctl users\x1b[0m <COMMAND>\n\n"
       "For more information, try '\x1b[1m--help\x1b[0m'.\n"},
      {{"cleanup", "--yes=1"},
       force,
       "\x1b[1m\x1b[31merror:\x1b[0m unexpected value '\x1b[33m1\x1b[0m' for "
       "'\x1b[1m--yes\x1b[0m' found; no more were expected\n\n"
       "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mtovra-ctl cleanup\x1b[0m \x1b[1m--yes\x1b[0m\n\n"
       "For more information, try '\x1b[1m--help\x1b[0m'.\n"},
      {{"--url", "x"},
       force,
       "\x1b[1m\x1b[31merror:\x1b[0m '\x1b[33mtovra-ctl\x1b[0m' requires a subcommand but one "
       "was not provided\n"
       "  [subcommands: \x1b[32musers\x1b[0m, \x1b[32mbackends\x1b[0m, "
       "\x1b[32msmart-models\x1b[0m, "
       "\x1b[32msessions\x1b[0m, \x1b[32mcache\x1b[0m, \x1b[32mtools\x1b[0m, "
       "\x1b[32mmcp-servers\x1b[0m, \x1b[32maudit-log\x1b[0m, \x1b[32maudit-mode\x1b[0m, "
       "\x1b[32mcleanup\x1b[0m, \x1b[32mhelp\x1b[0m]\n\n"
       "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mtovra-ctl\x1b[0m [OPTIONS] \x1b[1m--token\x1b[0m "
       "<TOKEN> <COMMAND>\n\n"
       "For more information, try '\x1b[1m--help\x1b[0m'.\n"},
      // An empty value is still shown in the bad style: its escapes stand between the quotes.
      {{"users", "list", "--page="},
       force_with_token,
       "\x1b[1m\x1b[31merror:\x1b[0m invalid value '\x1b[33m\x1b[0m' for "
       "'\x1b[1m--page <PAGE>\x1b[0m': cannot parse integer from empty string\n\n"
       "For more information, try '\x1b[1m--help\x1b[0m'.\n"},
      {{"cleanup", "--yes="},
       force_with_token,
       "\x1b[1m\x1b[31merror:\x1b[0m unexpected value '\x1b[33m\x1b[0m' for "
       "'\x1b[1m--yes\x1b[0m' found; no more were expected\n\n"
       "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mtovra-ctl cleanup\x1b[0m \x1b[1m--yes\x1b[0m\n\n"
       "For more information, try '\x1b[1m--help\x1b[0m'.\n"},
      {{""},
       force_with_token,
       "\x1b[1m\x1b[31merror:\x1b[0m unrecognized subcommand '\x1b[33m\x1b[0m'\n\n"
       "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mtovra-ctl\x1b[0m [OPTIONS] \x1b[1m--token\x1b[0m "
       "<TOKEN> <COMMAND>\n\n"
       "For more information, try '\x1b[1m--help\x1b[0m'.\n"},
      {{"help", ""},
       force_with_token,
       "\x1b[1m\x1b[31merror:\x1b[0m unrecognized subcommand '\x1b[33m\x1b[0m'\n\n"
       "\x1b[1m\x1b[4mUsage:\x1b[0m \x1b[1mtovra-ctl\x1b[0m [OPTIONS] \x1b[1m--token\x1b[0m "
       "<TOKEN> <COMMAND>\n\n"
       "For more information, try '\x1b[1m--help\x1b[0m'.\n"},
  };
  for (const Case& c : cases) {
    // Uses the words as the label, since the expected text is full of escape sequences.
    // PrintToString quotes them, which keeps an empty word visible.
    SCOPED_TRACE(testing::PrintToString(c.words));
    ParseOutcome outcome = run(c.words, c.environment);
    // Guards the std::get below, which would throw on a parse result. As an assertion it leaves
    // the test at the first such case, and the remaining ones are not run.
    ASSERT_TRUE(std::holds_alternative<Exit>(outcome));
    EXPECT_EQ(std::get<Exit>(outcome).text, c.expected);
  }
}

// Nothing forces colour in the first checks, so the decision rests on whether the receiving stream
// is a terminal. Each command line runs with just one of the two streams as a terminal, then with
// just the other, so a parser that asked about the wrong stream would fail both ways.
TEST(Colour, DecidedForTheStreamThatReceivesTheText) {
  // Names a terminal type that can show colour. The variable does not turn colour on by itself, as
  // the checks that expect no escapes show.
  const Pairs term = {{"TERM", "xterm-256color"}, {"TOVRA_ADMIN_TOKEN", "t"}};
  auto has_escape = [](const ParseOutcome& outcome) {
    // std::get throws if the run parsed, so this helper is meant for command lines that end in a
    // text.
    return std::get<Exit>(outcome).text.find('\x1b') != std::string::npos;
  };
  Terminals stdout_only{.stdout_is_terminal = true, .stderr_is_terminal = false};
  Terminals stderr_only{.stdout_is_terminal = false, .stderr_is_terminal = true};
  // Help that was asked for goes to standard output, so a terminal on standard error makes no
  // difference to it. The "bogus" error is the mirror image.
  EXPECT_TRUE(has_escape(run({"--help"}, term, stdout_only)));
  EXPECT_FALSE(has_escape(run({"--help"}, term, stderr_only)));
  EXPECT_FALSE(has_escape(run({"bogus"}, term, stdout_only)));
  EXPECT_TRUE(has_escape(run({"bogus"}, term, stderr_only)));
  // The help shown because nothing was given goes to standard error: colour follows it.
  EXPECT_FALSE(has_escape(run({"users"}, term, stdout_only)));
  // The counterpart of the check above: the same help text, but with the stream it goes to as the
  // terminal.
  EXPECT_TRUE(has_escape(run({"users"}, term, stderr_only)));
  // Version lines carry no style at all.
  EXPECT_FALSE(has_escape(run({"-V"}, {{"CLICOLOR_FORCE", "1"}}, {true, true})));
  // NO_COLOR wins over everything.
  EXPECT_FALSE(has_escape(run(
      {"bogus"}, {{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}, {"TERM", "xterm"}}, {true, true})));
}

}  // namespace
}  // namespace tovra::cli

namespace tovra::cli {
namespace {

using commands::command_tree;

// Command lines drawn from the words the tree knows and a few hostile ones: every run ends in
// one well-formed outcome, and the token held by the environment never shows.
TEST(ParseProperties, RandomCommandLinesEndInOneWellFormedOutcome) {
  // Mixes real commands, options with and without values, and awkward words: empty, a lone dash,
  // bytes that are not UTF-8, a sequence cut short after a dash, and `--=x`, whose option name is
  // empty. Most draws make no sensible command line, which is the point: the checks below hold for
  // any outcome and do not predict which one comes.
  const std::vector<std::string> vocabulary = {"users",
                                               "list",
                                               "create",
                                               "update",
                                               "delete",
                                               "set-oauth2-issuer",
                                               "smart-models",
                                               "audit-mode",
                                               "enable",
                                               "cleanup",
                                               "cache",
                                               "purge",
                                               "help",
                                               "--",
                                               "-",
                                               "-h",
                                               "-V",
                                               "-x",
                                               "-1",
                                               "--help",
                                               "--version",
                                               "--url",
                                               "--token",
                                               "--output",
                                               "--output=json",
                                               "--page",
                                               "--page=",
                                               "--quota=-1",
                                               "--active",
                                               "--issuer",
                                               "--clear",
                                               "--yes",
                                               "--yes=1",
                                               "--name",
                                               "--model",
                                               "--timeout-secs",
                                               "--bogus",
                                               "json",
                                               "xml",
                                               "true",
                                               "0x10",
                                               "4294967296",
                                               "ID",
                                               "",
                                               "\xFF",
                                               "-\xC3",
                                               "--\xFF=1",
                                               "\xC3\xA9",
                                               "--max-parallel",
                                               "=",
                                               "--=x"};
  // Not in the vocabulary, so if it turns up in a text it can have come from nowhere but the
  // environment.
  const std::string secret = "S3CRET-TOKEN";
  // A fixed start makes the sequence the same on each run, so a failure can be repeated. It must
  // not be zero: shifts and exclusive-ors of zero give zero, and the same draw would come back
  // forever.
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  // A small xorshift generator. It captures `state` by reference, so each draw moves the sequence
  // on, and adding or removing a draw changes all the later ones. The result lies between 0 and
  // bound - 1, and `bound` must not be zero.
  auto next = [&state](uint64_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % bound;
  };
  for (int iteration = 0; iteration < 20000; ++iteration) {
    std::vector<std::string> words;
    // Between none and six words, so the bare command is covered as well. Words are drawn
    // independently and can repeat, which brings out repeated options.
    size_t count = next(7);
    for (size_t i = 0; i < count; ++i) words.push_back(vocabulary[next(vocabulary.size())]);
    Pairs environment;
    // Present in about half of the runs, so the required token is sometimes missing and sometimes
    // there to be kept out of the text.
    if (next(2) == 0) environment.emplace_back("TOVRA_ADMIN_TOKEN", secret);
    // Set in about a quarter of the runs, to either a valid choice or an invalid byte; the latter
    // fails only if the top level gets as far as reading its environment.
    if (next(4) == 0) environment.emplace_back("TOVRA_OUTPUT", next(2) ? "json" : "\xFF");
    // Holds a newline and an escape sequence, to see what happens when a variable's content ends
    // up in a text. The check at the end of the loop allows for exactly this value.
    if (next(4) == 0) environment.emplace_back("TOVRA_URL", "http://h\n\x1b[31m");

    std::string label;
    // Brackets around each word keep empty ones visible and show where one ends and the next
    // begins.
    for (const std::string& word : words) label += "[" + word + "]";
    SCOPED_TRACE(label);
    ParseOutcome outcome = run(words, environment);
    const Exit* exit = std::get_if<Exit>(&outcome);
    if (exit == nullptr) {
      // The top level does not complete without a subcommand: with nothing given it ends in the
      // help, otherwise in an error. A parse result therefore always has one.
      EXPECT_NE(std::get<Matches>(outcome).subcommand(), nullptr);
      continue;
    }
    if (exit->status == ExitStatus::Success) {
      // Success means that help or the version was asked for, and both go to standard output.
      // Anything else, including the help shown because nothing was given, has to take the branch
      // below.
      EXPECT_EQ(exit->stream, Stream::Stdout);
    } else {
      // Pins the number that the process ends with for a usage error, not just the name of the
      // status.
      ASSERT_EQ(exit_code(exit->status), 2);
      EXPECT_EQ(exit->stream, Stream::Stderr);
    }
    // Asserted because back() on the next line is undefined for an empty string.
    ASSERT_FALSE(exit->text.empty());
    EXPECT_EQ(exit->text.back(), '\n');
    // Holds even when the words or variables contain invalid bytes, so a message that quotes such
    // a word must have repaired it first.
    EXPECT_TRUE(text::is_valid_utf8(exit->text));
    // Applies to help texts as well as errors, whichever level they come from.
    EXPECT_EQ(exit->text.find(secret), std::string::npos);
    // Colour is off (no terminal), so the only escape characters are those of TOVRA_URL.
    if (exit->text.find("http://h\n") == std::string::npos) {
      // Skipped when the text contains the URL from the environment, since that value brings its
      // own escape character. In any other text an escape would mean that styles were written
      // without a terminal, or that one slipped in from somewhere else.
      EXPECT_EQ(exit->text.find('\x1b'), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tovra::cli
