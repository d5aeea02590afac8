// The command tree of the `tools` group, and a name for each of its rows.
#pragma once

#include "cli/command_tree.h"

namespace tovra::cli::commands {

// The one argument of enable and disable.
inline constexpr ArgSpec kToolsNameArgs[] = {
    {.id = "name", .kind = ArgKind::Positional, .value_name = "NAME", .required = true},
};
inline constexpr ArgRow<kToolsNameArgs, 0> kToolsName{};

inline constexpr CommandSpec kToolsSubcommands[] = {
    {.name = "list"},
    {.name = "enable", .args = kToolsNameArgs},
    {.name = "disable", .args = kToolsNameArgs},
};
inline constexpr const CommandSpec& kToolsList = kToolsSubcommands[0];
inline constexpr const CommandSpec& kToolsEnable = kToolsSubcommands[1];
inline constexpr const CommandSpec& kToolsDisable = kToolsSubcommands[2];

inline constexpr CommandSpec kToolsTree = {
    .name = "tools", .about = "Gestion des tools", .subcommands = kToolsSubcommands};

}  // namespace tovra::cli::commands
