// From a parse result to the group's record: every leaf of the tree reaches its own alternative.
#include "cli/commands/command.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "cli/parser.h"

namespace tovra::cli::commands {
namespace {

// A value that the argument's conversion accepts.
std::string sample_value(const ArgSpec& arg) {
  switch (arg.type) {
    case ValueType::Choice:
      return std::string(arg.possible_values.front());
    case ValueType::Boolean:
      return "true";
    case ValueType::Text:
      return "sample";
    default:
      return "7";
  }
}

// The words of a complete command line for `leaf`: its required options and its positionals.
std::vector<std::string> leaf_words(const CommandSpec& leaf) {
  std::vector<std::string> words;
  for (const ArgSpec& arg : leaf.args) {
    if (arg.kind == ArgKind::Positional) {
      words.push_back(sample_value(arg));
    } else if (arg.kind == ArgKind::Option && arg.required) {
      words.push_back("--" + std::string(arg.long_name) + "=" + sample_value(arg));
    }
  }
  return words;
}

// The place of the chosen subcommand in the group's record, or 0 for a group without any.
size_t alternative_of(const Command& command) {
  return std::visit(
      [](const auto& args) -> size_t {
        if constexpr (requires { args.command.index(); }) {
          return args.command.index();
        } else {
          return 0;
        }
      },
      command);
}

// The record's alternatives follow the tree's order: group by group, then subcommand by
// subcommand. A builder that mixes two leaves up, or reads a row of another leaf and so refuses
// a correct command line, fails here.
TEST(CommandFromMatches, EveryLeafBuildsItsOwnAlternative) {
  const CommandSpec& top = command_tree();
  for (size_t group = 0; group < top.subcommands.size(); ++group) {
    const CommandSpec& level = *top.subcommands[group];
    std::vector<const CommandSpec*> leaves(level.subcommands.begin(), level.subcommands.end());
    if (leaves.empty()) leaves.push_back(&level);
    for (size_t place = 0; place < leaves.size(); ++place) {
      std::vector<std::string> words = {"tovra-ctl", "--token=t", std::string(level.name)};
      if (leaves[place] != &level) words.emplace_back(leaves[place]->name);
      for (std::string& word : leaf_words(*leaves[place])) words.push_back(std::move(word));
      std::string line;
      for (const std::string& word : words) line += word + " ";
      SCOPED_TRACE(line);

      std::vector<std::string_view> args(words.begin(), words.end());
      ParseOutcome outcome = parse(top, args, Environment(), Terminals{});
      ASSERT_TRUE(std::holds_alternative<Matches>(outcome)) << std::get<Exit>(outcome).text;
      std::optional<Command> command = command_from_matches(std::get<Matches>(outcome));
      ASSERT_TRUE(command.has_value());
      EXPECT_EQ(command->index(), group);
      EXPECT_EQ(alternative_of(*command), place);
    }
  }
}

// A level of a parse result is the declared object itself: `is` holds for its own group and
// leaf and for no other, the named ones (kUsersTree) included.
TEST(CommandFromMatches, EveryLevelIsItsDeclaredCommand) {
  const CommandSpec& top = command_tree();
  for (const CommandSpec* group : kGroupTrees) {
    std::vector<const CommandSpec*> leaves(group->subcommands.begin(), group->subcommands.end());
    if (leaves.empty()) leaves.push_back(group);
    for (const CommandSpec* leaf : leaves) {
      std::vector<std::string> words = {"tovra-ctl", "--token=t", std::string(group->name)};
      if (leaf != group) words.emplace_back(leaf->name);
      for (std::string& word : leaf_words(*leaf)) words.push_back(std::move(word));
      SCOPED_TRACE(words[2] + " " + words.back());

      std::vector<std::string_view> args(words.begin(), words.end());
      ParseOutcome outcome = parse(top, args, Environment(), Terminals{});
      ASSERT_TRUE(std::holds_alternative<Matches>(outcome)) << std::get<Exit>(outcome).text;
      const Matches& parsed = std::get<Matches>(outcome);
      EXPECT_TRUE(parsed.is(top));
      ASSERT_NE(parsed.subcommand(), nullptr);
      const Matches& level = *parsed.subcommand();
      for (const CommandSpec* other : kGroupTrees) {
        EXPECT_EQ(level.is(*other), other == group) << other->name;
      }
      EXPECT_EQ(level.is(kUsersTree), group == &kUsersTree);
      EXPECT_EQ(level.is(kCleanupTree), group == &kCleanupTree);
      if (leaf != group) {
        ASSERT_NE(level.subcommand(), nullptr);
        EXPECT_TRUE(level.subcommand()->is(*leaf));
        EXPECT_EQ(level.subcommand()->is(kUsersList), leaf == &kUsersList);
      }
    }
  }
}

// The registry's check that its rows name the tree's groups, each once, in the tree's order.
constexpr const CommandSpec* kSwappedGroups[] = {
    &kBackendsTree, &kUsersTree,      &kSmartModelsTree, &kSessionsTree,  &kCacheTree,
    &kToolsTree,    &kMcpServersTree, &kAuditLogTree,    &kAuditModeTree, &kCleanupTree,
};
constexpr const CommandSpec* kRepeatedGroup[] = {
    &kUsersTree, &kUsersTree,      &kSmartModelsTree, &kSessionsTree,  &kCacheTree,
    &kToolsTree, &kMcpServersTree, &kAuditLogTree,    &kAuditModeTree, &kCleanupTree,
};
static_assert(Groups::follows(kGroupTrees));
static_assert(!Groups::follows(kSwappedGroups));
static_assert(!Groups::follows(kRepeatedGroup));
static_assert(!Groups::follows(std::span(kGroupTrees).first(9)));

}  // namespace
}  // namespace tovra::cli::commands
