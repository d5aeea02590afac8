// The entries every command gets on top of its declared ones: help and version flags, help
// subcommand.
#pragma once

#include <span>
#include <string_view>

#include "cli/command_tree.h"

namespace tovra::cli {

// The help flag and the version flag, in the order in which help lists them.
inline constexpr ArgSpec kBuiltinFlags[] = {
    {.id = "help",
     .kind = ArgKind::Flag,
     .long_name = "help",
     .help = "Print help",
     .short_name = 'h'},
    {.id = "version",
     .kind = ArgKind::Flag,
     .long_name = "version",
     .help = "Print version",
     .short_name = 'V'},
};
inline constexpr const ArgSpec& kHelpFlag = kBuiltinFlags[0];
inline constexpr const ArgSpec& kVersionFlag = kBuiltinFlags[1];

inline constexpr ArgSpec kHelpCommandArgs[] = {
    {.id = "subcommand",
     .kind = ArgKind::Positional,
     .value_name = "COMMAND",
     .repeatable = true,
     .help = "Print help for the subcommand(s)"},
};
// The help subcommand added to every command that has subcommands. It has no built-in flags.
inline constexpr CommandSpec kHelpCommand = {
    .name = "help",
    .about = "Print this message or the help of the given subcommand(s)",
    .args = kHelpCommandArgs};

// Whether `command` is the built-in help subcommand (compared by identity).
inline bool is_help_command(const CommandSpec& command) { return &command == &kHelpCommand; }

// The built-in flags of `command`, listed after its declared arguments: help then version, or
// none for the help subcommand.
inline std::span<const ArgSpec> builtin_flags(const CommandSpec& command) {
  if (is_help_command(command)) return {};
  return kBuiltinFlags;
}

// The built-in help subcommand listed after the declared subcommands of `command`, or nullptr
// when `command` has no subcommands.
inline const CommandSpec* builtin_subcommand(const CommandSpec& command) {
  return command.subcommands.empty() ? nullptr : &kHelpCommand;
}

// Whether `arg` is the built-in help flag, respectively the version flag.
inline bool is_help_flag(const ArgSpec& arg) { return &arg == &kHelpFlag; }
inline bool is_version_flag(const ArgSpec& arg) { return &arg == &kVersionFlag; }

// Calls `visit(const ArgSpec&)` for every option and flag of `command`, declared ones first,
// then the built-in flags; positional arguments are skipped.
template <typename Visit>
void for_each_option(const CommandSpec& command, Visit&& visit) {
  for (const ArgSpec& arg : command.args) {
    if (arg.kind != ArgKind::Positional) visit(arg);
  }
  for (const ArgSpec& arg : builtin_flags(command)) visit(arg);
}

// Calls `visit(const CommandSpec&)` for every subcommand of `command`, declared ones first, then
// the built-in help subcommand.
template <typename Visit>
void for_each_subcommand(const CommandSpec& command, Visit&& visit) {
  for (const CommandSpec* sub : command.subcommands) visit(*sub);
  if (const CommandSpec* help = builtin_subcommand(command)) visit(*help);
}

// The option or flag of `command` typed as "--{long_name}", built-in flags included, or nullptr.
inline const ArgSpec* find_option(const CommandSpec& command, std::string_view long_name) {
  const ArgSpec* found = nullptr;
  for_each_option(command, [&](const ArgSpec& arg) {
    if (found == nullptr && arg.long_name == long_name) found = &arg;
  });
  return found;
}

// The subcommand of `command` called `name`, the built-in help subcommand included, or nullptr.
inline const CommandSpec* find_subcommand(const CommandSpec& command, std::string_view name) {
  const CommandSpec* found = nullptr;
  for_each_subcommand(command, [&](const CommandSpec& sub) {
    if (found == nullptr && sub.name == name) found = &sub;
  });
  return found;
}

}  // namespace tovra::cli
