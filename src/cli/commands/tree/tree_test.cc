// Checks on the declared command tree itself.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cli/command_tree.h"
#include "cli/commands/tree/top_tree.h"
#include "cli/convert.h"

namespace tovra::cli::commands {
namespace {

void check_level(const CommandSpec& command, const std::string& path) {
  SCOPED_TRACE(path);
  std::set<std::string_view> names;
  for (const ArgSpec& arg : command.args) {
    EXPECT_TRUE(names.insert(arg.id).second) << "repeated id " << arg.id;
    if (arg.kind != ArgKind::Positional) {
      EXPECT_FALSE(arg.long_name.empty()) << arg.id;
      EXPECT_NE(arg.long_name, "help");
      EXPECT_NE(arg.long_name, "version");
    }
    if (arg.type == ValueType::Choice || arg.type == ValueType::Boolean) {
      EXPECT_FALSE(arg.possible_values.empty()) << arg.id;
    }
    // Only the built-in help and version flags have a short name.
    EXPECT_EQ(arg.short_name, 0) << arg.id;
    // A default must pass the conversion a typed value passes; the parser relies on it.
    if (arg.default_value) {
      EXPECT_TRUE(convert_value(arg, *arg.default_value).has_value()) << arg.id;
    }
    // Only the built-in help subcommand has a repeatable positional argument.
    EXPECT_FALSE(arg.repeatable) << arg.id;
  }
  std::set<std::string_view> subcommands;
  for (const CommandSpec* sub : command.subcommands) {
    EXPECT_TRUE(subcommands.insert(sub->name).second) << "repeated subcommand " << sub->name;
    EXPECT_NE(sub->name, "help");
    check_level(*sub, path + " " + std::string(sub->name));
  }
}

TEST(CommandTree, IdsAndNamesAreUniqueAndBuiltinsAreNotRedeclared) {
  check_level(command_tree(), "tovra-ctl");
}

TEST(CommandTree, TopLevelListsTheGroupsInOrder) {
  std::string names;
  for (const CommandSpec* group : command_tree().subcommands) {
    names += std::string(group->name) + ",";
  }
  EXPECT_EQ(names,
            "users,backends,smart-models,sessions,cache,tools,mcp-servers,audit-log,audit-mode,"
            "cleanup,");
}

}  // namespace
}  // namespace tovra::cli::commands
