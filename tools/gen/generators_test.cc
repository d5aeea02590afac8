// What the generated completions and page must hold for the real tree, and what they refuse.
#include "generators.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "cli/commands/tree/top_tree.h"
#include "ids.h"
#include "man_notes.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "walk.h"

namespace tovra::gen {
namespace {

// The program's own tree, not a sample: changing a command can change what the tests below have to
// expect.
const cli::CommandSpec& tree() { return cli::commands::command_tree(); }

// A failure is recorded and an empty text returned, so the test goes on and its searches fail,
// instead of reading a value that is not there. ASSERT_TRUE could not be used: it returns without
// a value, which does not compile in a function returning a string.
std::string generated(Expected<std::string, std::string> text) {
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error());
  return text ? std::move(text.value()) : std::string();
}

TEST(Walk, AddsTheBuiltinsWhereTheParserDoes) {
  for (const Level& level : all_levels(tree())) {
    std::string path = join(level.path, " ");
    SCOPED_TRACE(path);
    bool has_help_flag = false;
    for (const cli::ArgSpec* arg : options_of(*level.command)) {
      has_help_flag = has_help_flag || arg->long_name == "help";
    }
    // Help and version flags everywhere except the help subcommand; the help subcommand
    // exactly at the levels that have subcommands.
    EXPECT_EQ(has_help_flag, !level.is_help());
    auto subs = subcommands_of(*level.command);
    // back() is reached only when the list is not empty. The right side reads the tree's own
    // subcommands, without what subcommands_of adds, so the line checks both that "help" comes
    // last where there are some and that it is not added where there are none.
    EXPECT_EQ(!subs.empty() && subs.back()->name == "help", !level.command->subcommands.empty());
  }
}

TEST(Ids, TakenByTheFirstPositionalOfAGroupWithAList) {
  // path -> "group member", or "" when the level takes no ids.
  const std::map<std::string, std::string> expected = {
      {"users update", "users id"},
      {"users delete", "users id"},
      {"users rotate-key", "users id"},
      {"users quota", "users id"},
      {"users reset-quota", "users id"},
      {"users set-oauth2-issuer", "users id"},
      {"backends health", "backends id"},
      {"backends pods", "backends id"},
      {"backends refresh", "backends id"},
      {"backends warmup", "backends id"},
      {"smart-models update", "smart-models id"},
      {"sessions get", "sessions id"},
      {"sessions delete", "sessions id"},
      {"tools enable", "tools name"},
      {"tools disable", "tools name"},
      {"mcp-servers refresh", "mcp-servers id"},
      {"mcp-servers list-tools", "mcp-servers id"},
  };
  // Goes over the tree rather than the table, so a command that starts to take ids without being
  // listed above fails, with its path in the trace.
  for (const Level& level : all_levels(tree())) {
    std::string path = join(level.path, " ");
    SCOPED_TRACE(path);
    std::optional<IdSource> source = id_source(tree(), level);
    std::string found =
        source ? std::string(source->group) + " " + std::string(source->member) : "";
    auto wanted = expected.find(path);
    EXPECT_EQ(found, wanted == expected.end() ? "" : wanted->second);
  }
}

// What the ids' awk program prints for an answer as tovra-ctl --output json writes it.
std::string ids_of(const std::string& answer, const std::string& key) {
  // awk reads the program from a file, so the shell quoting the generators add plays no part here.
  // The directory outlives the run and takes both files with it on return.
  testing::TempDir dir;
  testing::RunResult result =
      testing::run({.program = "awk",
                    .args = {"-v", "key=" + key, "-f", dir.write("ids.awk", kIdsAwk),
                             dir.write("answer.json", answer)}});
  // The marker shows an awk failure in the cases that expect nothing printed; an empty output
  // alone would pass them.
  return result.status == 0 ? result.out : result.out + "(awk failed)";
}

TEST(Ids, ReadTheRecordsOfTheListOnly) {
  struct Case {
    const char* name;
    std::string answer;
    std::string key;
    std::string printed;
  };
  // A printed line is the id, a tab, the description and a newline; the tab stays when there is no
  // description, as for the record 7. Some literals are cut after a byte because a hexadecimal
  // escape takes as many hex digits as follow: "\x9B2J" in one piece would read the "2" as part of
  // the number.
  const Case cases[] = {
      {"an array of records, description from name",
       "[\n  {\n    \"id\": \"a\",\n    \"name\": \"alpha\"\n  },\n  {\n    \"id\": 7\n  }\n]\n",
       "id", "a\talpha\n7\t\n"},
      {"members of nested objects and arrays are not the record's",
       "[\n  {\n    \"a\": {\n      \"id\": \"inner\"\n    },\n    \"b\": [\n      {\n"
       "        \"id\": \"deeper\"\n      }\n    ],\n    \"id\": \"outer\"\n  }\n]\n",
       "id", "outer\t\n"},
      {"an object: its first array, not a later one",
       "{\n  \"page\": 1,\n  \"sessions\": [\n    {\n      \"id\": \"s1\",\n"
       "      \"model\": \"m\"\n    }\n  ],\n  \"zz\": [\n    {\n      \"id\": \"no\"\n"
       "    }\n  ]\n}\n",
       "id", "s1\tm\n"},
      {"an object whose first array is empty",
       "{\n  \"a\": [],\n  \"b\": [\n    {\n      \"id\": \"no\"\n    }\n  ]\n}\n", "id", ""},
      {"the key is name: the description comes from description",
       "[\n  {\n    \"description\": \"d\",\n    \"name\": \"calc\"\n  }\n]\n", "name",
       "calc\td\n"},
      {"escapes: quotes and backslashes kept, control characters dropped",
       "[\n  {\n    \"id\": \"q\\\"b\\\\s\"\n  },\n  {\n    \"id\": \"l\\nf\"\n  },\n"
       "  {\n    \"id\": \"ok\",\n    \"name\": \"t\\tab\"\n  }\n]\n",
       "id", "q\"b\\s\t\nok\t\n"},
      {"what a shell listing would put raw on the terminal: DEL, C1, bidi overrides dropped",
       "[\n  {\n    \"id\": \"c1\xC2\x9B"
       "2J\"\n  },\n  {\n    \"id\": \"del\x7F\"\n  },\n"
       "  {\n    \"id\": \"ok\",\n    \"name\": \"\xE2\x80\xAE"
       "evil\"\n  },\n"
       "  {\n    \"id\": \"isolate\",\n    \"name\": \"\xE2\x81\xA6x\"\n  },\n"
       "  {\n    \"id\": \"\xC3\xA9l\xC3\xA9\",\n    \"name\": \"\xC2\xA0nbsp \xE2\x80\xA9\"\n"
       "  }\n]\n",
       "id", "ok\t\nisolate\t\n\xC3\xA9l\xC3\xA9\t\xC2\xA0nbsp \xE2\x80\xA9\n"},
      {"not a list", "{\n  \"id\": \"x\"\n}\n", "id", ""},
      {"a scalar", "\"x\"\n", "id", ""},
      {"an empty answer", "", "id", ""},
  };
  // Where a refused character stands decides what is lost: in the id it removes the record, in the
  // name just the description. So the id "l\nf" prints nothing, while "ok" with the name "t\tab"
  // prints "ok" and a tab.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(c.answer, c.key), c.printed);
  }
}

TEST(Bash, DescribesEveryLevelAndNoOther) {
  std::string script = generated(bash_completion(tree()));
  // The indentation and the line end belong to the search: they match the label of a level, not
  // that of an option's values, which has a "|" and goes on along the same line.
  for (const Level& level : all_levels(tree())) {
    SCOPED_TRACE(join(level.path, " "));
    EXPECT_NE(script.find("        \"" + join(level.path, " ") + "\")\n"), std::string::npos);
  }
  // "users list" has no subcommands, so "help" is not one of its words.
  EXPECT_EQ(script.find("\"users list help\""), std::string::npos);
  EXPECT_NE(script.find("\"|--output\") values=\"table json\""), std::string::npos);
  EXPECT_NE(script.find("\"users update|--active\") values=\"true false\""), std::string::npos);
  EXPECT_NE(script.find("positionals=1 ids=\"sessions id\""), std::string::npos);
  // The first pair comes from the option's own turn in the generator's loop, the second from its
  // partner's.
  EXPECT_NE(script.find("--issuer=--clear --clear=--issuer"), std::string::npos);
  EXPECT_NE(script.find("complete -F _tovra_ctl tovra-ctl"), std::string::npos);
}

TEST(Zsh, HasAFunctionPerLevelAndKeepsTheOneOfGroupApart) {
  std::string script = generated(zsh_completion(tree()));
  // rfind from position 0 can match at the start alone, so this tests a prefix. The place matters:
  // zsh's compinit looks for "#compdef" on the first line.
  EXPECT_EQ(script.rfind("#compdef tovra-ctl\n", 0), 0u);
  EXPECT_NE(script.find("_tovra_ctl__smart_models__update()"), std::string::npos);
  // The apostrophe of "l'issuer" closes the quoted string, is written escaped, and opens it again.
  // "(--clear)" names the option this one excludes.
  EXPECT_NE(script.find("'(--clear)--issuer=[URL de l'\\''issuer OAuth2 à associer]:ISSUER: '"),
            std::string::npos);
  // Colons and brackets delimit the parts of an _arguments specification, so those of the text
  // itself carry a backslash.
  EXPECT_NE(
      script.find(
          "'--output=[\\[env\\: TOVRA_OUTPUT\\] \\[default\\: table\\]]:OUTPUT:(table json)'"),
      std::string::npos);
  EXPECT_EQ(script.find("_tovra_ctl__users__help()"), std::string::npos);
  // Without a text, no "[]" (which zsh would show as a bare "--"), nor an empty description.
  EXPECT_NE(script.find("'--quota=:QUOTA: '"), std::string::npos);
  EXPECT_NE(script.find("                'list'\n"), std::string::npos);
  EXPECT_NE(script.find("':ID:{_tovra_ctl_ids mcp-servers id}'"), std::string::npos);
}

TEST(Fish, GuardsEveryCompletionByItsPath) {
  std::string script = generated(fish_completion(tree()));
  EXPECT_NE(script.find("complete -c tovra-ctl -n '__tovra_ctl_at \\'users\\'' -a 'rotate-key'"),
            std::string::npos);
  // The values on a line of their own, without the option's description.
  EXPECT_NE(script.find("-n '__tovra_ctl_at \\'\\'' -l output -x -a 'table\\\\tdefault json'\n"),
            std::string::npos);
  // The ids hang on the stricter condition, and the parentheses stay inside quotes for fish to run
  // at completion time.
  EXPECT_NE(script.find("-n '__tovra_ctl_wants_id \\'tools enable\\'' -a "
                        "'(__tovra_ctl_ids tools name)'"),
            std::string::npos);
  // The order is that of the typed line: "help" at the root, then the group whose names are
  // wanted.
  EXPECT_NE(script.find("-n '__tovra_ctl_at \\'help users\\'' -a 'list'"), std::string::npos);
}

TEST(ManPage, IsPlainAsciiRoffNamingEveryCommandAndNoSecret) {
  std::string page = generated(man_page(tree(), "2025-01-31"));
  // unsigned char keeps a byte from 0x80 up from turning negative in the message where char is
  // signed. Tabs and carriage returns fail too. ASSERT stops at the first bad byte instead of
  // reporting one after the other.
  for (unsigned char c : page) {
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int(c);
  }
  // Every request line is one of the few macros the page uses; text never starts with "'".
  std::istringstream lines(page);
  std::string line;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    // roff takes a line that begins with an apostrophe as a request, as it does one with a dot, so
    // its text would not be printed.
    EXPECT_NE(line.rfind("'", 0), 0u);
    if (line.rfind(".", 0) != 0) continue;
    // Without a blank, find gives npos and substr takes the whole line, as for ".TP". The first
    // name accepted below, a dot, a backslash and a quote, is roff's comment.
    std::string macro = line.substr(0, line.find(' '));
    EXPECT_TRUE(macro == ".\\\"" || macro == ".TH" || macro == ".SH" || macro == ".SS" ||
                macro == ".TP" || macro == ".PP" || macro == ".RS" || macro == ".RE" ||
                macro == ".PD" || macro == ".B" || macro == ".BR" || macro == ".br" ||
                macro == ".nf" || macro == ".fi" || macro == ".IP" || macro == ".RB");
  }
  EXPECT_NE(page.find(".TH TOVRA\\-CTL 1 2025-01-31"), std::string::npos);
  EXPECT_NE(page.find("tovra\\-ctl \\- CLI d\\(aqadministration tovra\\-ai\\-proxy"),
            std::string::npos);
  for (const cli::CommandSpec* group : tree().subcommands) {
    SCOPED_TRACE(group->name);
    std::string name;
    // Repeats the page's own escaping, so that "smart-models" is looked for as "smart\-models".
    for (char c : group->name) name += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find(".SS " + name + "\n"), std::string::npos);
  }
  EXPECT_NE(page.find("\\fBtovra\\-ctl audit\\-mode enable [OPTIONS] \\-\\-model <MODEL>\\fR"),
            std::string::npos);
  // "\[u00E8]" is how groff names "è", which lets the page stay in ASCII.
  EXPECT_NE(page.find("Mod\\[u00E8]le cerveau LLM"), std::string::npos);
  EXPECT_NE(page.find(".B TOVRA_ADMIN_TOKEN\n"), std::string::npos);
  // The token's two file sources, which the tree does not hold.
  EXPECT_NE(page.find(".B TOVRA_ADMIN_TOKEN_FILE\n"), std::string::npos);
  EXPECT_NE(page.find(".B CREDENTIALS_DIRECTORY\n"), std::string::npos);
  EXPECT_EQ(page.find("TOVRA_ADMIN_TOKEN="), std::string::npos);
}

// The page says what each command does on the server: one note per command that performs an
// operation, none for a command the tree does not have.
TEST(ManPage, ExplainsEveryCommandOnce) {
  std::set<std::string> leaves;
  for (const Level& level : all_levels(tree())) {
    // Keeps the commands that perform an operation: the root, the help levels and the groups are
    // left out.
    if (!level.is_help() && !level.path.empty() && subcommands_of(*level.command).empty()) {
      leaves.insert(join(level.path, " "));
    }
  }
  std::set<std::string> noted;
  for (const CommandNote& note : kCommandNotes) {
    // insert tells whether the path was new, so a second note for one command fails here; the
    // comparison of sets below could not see it.
    EXPECT_TRUE(noted.insert(std::string(note.path)).second) << "twice: " << note.path;
  }
  // Fails both for a command without a note and for a note whose command the tree does not have.
  EXPECT_EQ(noted, leaves);

  std::string page = generated(man_page(tree(), "2025-01-31"));
  // The commands that delete without asking are named as such, each where it is described.
  for (const char* destroying :
       {"users delete", "sessions delete", "cache purge-semantic", "cache purge-search-one"}) {
    SCOPED_TRACE(destroying);
    std::string usage = ".TP\n\\fBtovra\\-ctl " + std::string(destroying);
    // Escapes the hyphens as the page does. The first one found, in "tovra\-ctl", has its
    // backslash and is passed over. In "cache purge-semantic" the next is at 29; "\-" then fills
    // 29 and 30, and the search resumes at 31, past the hyphen just written.
    for (size_t at = 6; (at = usage.find('-', at + 2)) != std::string::npos;) {
      if (usage.compare(at - 1, 1, "\\") != 0) usage.replace(at, 1, "\\-");
    }
    // The name must be followed by an argument or by the end of the bold text, so that a longer
    // command beginning the same way is not taken for it.
    size_t described = page.find(usage + " <");
    if (described == std::string::npos) described = page.find(usage + "\\fR");
    // ASSERT and not EXPECT, because substr throws when it starts at npos.
    ASSERT_NE(described, std::string::npos);
    // Limits the search to this command's own entry. For the last entry next is npos; the length
    // is then larger than what remains, and substr stops at the end of the page.
    size_t next = page.find(".TP\n\\fBtovra", described + 1);
    EXPECT_NE(page.substr(described, next - described).find("It asks for no confirmation."),
              std::string::npos);
  }
  for (const char* section : {".SH URL\n", ".SH PROXIES\n", ".SH CERTIFICATES\n",
                              ".SH EXIT STATUS\n", ".SH EXAMPLES\n", ".SH SEE ALSO\n"}) {
    EXPECT_NE(page.find(section), std::string::npos) << section;
  }
}

TEST(Generators, RefuseNamesAShellWouldReadDifferently) {
  struct Case {
    const char* name;
    bool plain;
  };
  // In a shell "a b" would split, "$(x)" would run, "it's" would open a quote and "a*" could match
  // file names; an empty name would leave no word at all.
  const Case cases[] = {{"users", true},      {"set-oauth2-issuer", true},
                        {"qwen3:0.6b", true}, {"", false},
                        {"a b", false},       {"$(x)", false},
                        {"it's", false},      {"a*", false},
                        {"é", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_plain_word(c.name), c.plain);
  }

  // static, because a constexpr object can hold the address of another only when that one has
  // static storage.
  static constexpr cli::CommandSpec kBadSubcommand = {.name = "rm -rf"};
  static constexpr const cli::CommandSpec* kBadSubcommands[] = {&kBadSubcommand};
  static constexpr cli::CommandSpec kBad = {.name = "tovra-ctl", .subcommands = kBadSubcommands};
  // The name with a blank stands one level below the root: bash meets it among the root's
  // subcommands, fish in the path of its own level.
  EXPECT_FALSE(bash_completion(kBad).has_value());
  EXPECT_FALSE(zsh_completion(kBad).has_value());
  EXPECT_FALSE(fish_completion(kBad).has_value());
}

}  // namespace
}  // namespace tovra::gen
