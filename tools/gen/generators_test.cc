// What the generated completions and page must hold for the real tree, and what they refuse.
#include "generators.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "walk.h"

namespace tovra::gen {
namespace {

const cli::CommandSpec& tree() { return cli::command_tree(); }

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
    EXPECT_EQ(!subs.empty() && subs.back()->name == "help", !level.command->subcommands.empty());
  }
}

TEST(Bash, DescribesEveryLevelAndNoOther) {
  std::string script = generated(bash_completion(tree()));
  for (const Level& level : all_levels(tree())) {
    SCOPED_TRACE(join(level.path, " "));
    EXPECT_NE(script.find("        \"" + join(level.path, " ") + "\")\n"), std::string::npos);
  }
  EXPECT_EQ(script.find("\"users list help\""), std::string::npos);
  EXPECT_NE(script.find("\"|--output\") values=\"table json\""), std::string::npos);
  EXPECT_NE(script.find("\"users update|--active\") values=\"true false\""), std::string::npos);
  EXPECT_NE(script.find("--issuer=--clear --clear=--issuer"), std::string::npos);
  EXPECT_NE(script.find("complete -F _tovra_ctl tovra-ctl"), std::string::npos);
}

TEST(Zsh, HasAFunctionPerLevelAndKeepsTheOneOfGroupApart) {
  std::string script = generated(zsh_completion(tree()));
  EXPECT_EQ(script.rfind("#compdef tovra-ctl\n", 0), 0u);
  EXPECT_NE(script.find("_tovra_ctl__smart_models__update()"), std::string::npos);
  EXPECT_NE(script.find("'(--clear)--issuer=[URL de l'\\''issuer OAuth2 à associer]:ISSUER: '"),
            std::string::npos);
  EXPECT_NE(
      script.find(
          "'--output=[\\[env\\: TOVRA_OUTPUT\\] \\[default\\: table\\]]:OUTPUT:(table json)'"),
      std::string::npos);
  EXPECT_EQ(script.find("_tovra_ctl__users__help()"), std::string::npos);
}

TEST(Fish, GuardsEveryCompletionByItsPath) {
  std::string script = generated(fish_completion(tree()));
  EXPECT_NE(script.find("complete -c tovra-ctl -n '__tovra_ctl_at \\'users\\'' -a 'rotate-key'"),
            std::string::npos);
  EXPECT_NE(script.find("-n '__tovra_ctl_at \\'\\'' -l output -x -a 'table json'"),
            std::string::npos);
  EXPECT_NE(script.find("-n '__tovra_ctl_at \\'help users\\'' -a 'list'"), std::string::npos);
}

TEST(ManPage, IsPlainAsciiRoffNamingEveryCommandAndNoSecret) {
  std::string page = generated(man_page(tree(), "2025-01-31"));
  for (unsigned char c : page) {
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int(c);
  }
  // Every request line is one of the few macros the page uses; text never starts with "'".
  std::istringstream lines(page);
  std::string line;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    EXPECT_NE(line.rfind("'", 0), 0u);
    if (line.rfind(".", 0) != 0) continue;
    std::string macro = line.substr(0, line.find(' '));
    EXPECT_TRUE(macro == ".\\\"" || macro == ".TH" || macro == ".SH" || macro == ".SS" ||
                macro == ".TP" || macro == ".PP" || macro == ".RS" || macro == ".RE" ||
                macro == ".PD" || macro == ".B" || macro == ".BR" || macro == ".br" ||
                macro == ".nf" || macro == ".fi");
  }
  EXPECT_NE(page.find(".TH TOVRA\\-CTL 1 2025-01-31"), std::string::npos);
  EXPECT_NE(page.find("tovra\\-ctl \\- CLI d\\(aqadministration tovra\\-ai\\-proxy"),
            std::string::npos);
  for (const cli::CommandSpec& group : tree().subcommands) {
    SCOPED_TRACE(group.name);
    std::string name;
    for (char c : group.name) name += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find(".SS " + name + "\n"), std::string::npos);
  }
  EXPECT_NE(page.find("\\fBtovra\\-ctl audit\\-mode enable [OPTIONS] \\-\\-model <MODEL>\\fR"),
            std::string::npos);
  EXPECT_NE(page.find("Mod\\[u00E8]le cerveau LLM"), std::string::npos);
  EXPECT_NE(page.find(".B TOVRA_ADMIN_TOKEN\n"), std::string::npos);
  EXPECT_EQ(page.find("TOVRA_ADMIN_TOKEN="), std::string::npos);
}

TEST(Generators, RefuseNamesAShellWouldReadDifferently) {
  struct Case {
    const char* name;
    bool plain;
  };
  const Case cases[] = {{"users", true},      {"set-oauth2-issuer", true},
                        {"qwen3:0.6b", true}, {"", false},
                        {"a b", false},       {"$(x)", false},
                        {"it's", false},      {"a*", false},
                        {"é", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_plain_word(c.name), c.plain);
  }

  static constexpr cli::CommandSpec kBadSubcommands[] = {{.name = "rm -rf"}};
  static constexpr cli::CommandSpec kBad = {.name = "tovra-ctl", .subcommands = kBadSubcommands};
  EXPECT_FALSE(bash_completion(kBad).has_value());
  EXPECT_FALSE(zsh_completion(kBad).has_value());
  EXPECT_FALSE(fish_completion(kBad).has_value());
}

}  // namespace
}  // namespace tovra::gen
