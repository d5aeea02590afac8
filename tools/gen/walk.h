// The command tree as the generators see it: every level, depth first, with the built-in help
// and version flags and help subcommands the parser adds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/builtins.h"
#include "cli/command_tree.h"

namespace tovra::gen {

struct Level {
  std::vector<std::string_view> path;  // subcommand names below the top level; empty for it
  const cli::CommandSpec* command;
  bool is_help() const { return cli::is_help_command(*command); }
};

// The top level first, then each subcommand's level before its own subcommands, declared
// subcommands first and the built-in help subcommand last, as help lists them.
std::vector<Level> all_levels(const cli::CommandSpec& root);

// The options and flags of a level, declared ones first, then the built-in flags.
std::vector<const cli::ArgSpec*> options_of(const cli::CommandSpec& command);
// Its positional arguments, in order.
std::vector<const cli::ArgSpec*> positionals_of(const cli::CommandSpec& command);
// Its subcommands, the built-in help last; empty for a leaf.
std::vector<const cli::CommandSpec*> subcommands_of(const cli::CommandSpec& command);

// Whether an option or flag takes a value.
inline bool takes_value(const cli::ArgSpec& arg) { return arg.kind == cli::ArgKind::Option; }

// The path's names joined with `separator`.
std::string join(const std::vector<std::string_view>& path, std::string_view separator);

}  // namespace tovra::gen
