// Help texts, usage lines and version lines, produced from the command tree.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "cli/command_tree.h"
#include "cli/styled_text.h"

namespace tovra::cli {

// One command of the tree with the two names it goes by in output.
struct Level {
  const CommandSpec* command;
  std::string invocation_name;  // usage lines: "tovra-ctl users list"
  std::string display_name;     // version line: "tovra-ctl-users-list"

  // The top level, called `invocation_name`.
  static Level top(const CommandSpec& tree, std::string invocation_name);
  // The level of `sub`, a subcommand of this one.
  Level child(const CommandSpec& sub) const;
};

// The name the program was started under: the last path component of `program` when there is
// one and it is valid UTF-8, otherwise "tovra-ctl".
std::string invocation_name(std::optional<std::string_view> program);

// How messages name an argument: "--name <VALUE>", "--name" for a flag, "<VALUE>" for a
// positional argument.
std::string argument_display(const ArgSpec& arg);

// `name` as listed after "[possible values: " or "[subcommands: ": as it is, or between double
// quotes when it holds a blank.
std::string quoted_if_blank(std::string_view name);

// The full usage line: name, [OPTIONS], required options, positional arguments, <COMMAND>.
StyledText usage_line(const Level& level);

// The context usage line naming `mentioned` after the required options; the full form when
// `mentioned` is empty.
StyledText context_usage_line(const Level& level, std::span<const ArgSpec* const> mentioned);

// The help text of `level`, ending with one newline. Environment annotations show the current
// value of their variable (never for an argument whose value is hidden).
StyledText help_text(const Level& level, const Environment& environment);

// The display name, one blank, the version and a newline: "tovra-ctl-users-list 2.6.2".
std::string version_line(const Level& level);

}  // namespace tovra::cli
