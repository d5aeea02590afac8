// The command tree of the `tools` group, and a name for each of its rows.
#pragma once

#include "cli/command_tree.h"

namespace tovra::cli::commands {

// The one argument of enable and disable.
inline constexpr ArgSpec kToolsNameArgs[] = {
    {.id = "name", .kind = ArgKind::Positional, .value_name = "NAME", .required = true},
};
inline constexpr ArgRow<kToolsNameArgs, "name"> kToolsName{};

inline constexpr CommandSpec kToolsList = {.name = "list"};
inline constexpr CommandSpec kToolsEnable = {.name = "enable", .args = kToolsNameArgs};
inline constexpr CommandSpec kToolsDisable = {.name = "disable", .args = kToolsNameArgs};

// In the order of the help listing.
inline constexpr const CommandSpec* kToolsSubcommands[] = {
    &kToolsList,
    &kToolsEnable,
    &kToolsDisable,
};

inline constexpr CommandSpec kToolsTree = {
    .name = "tools", .about = "Gestion des tools", .subcommands = kToolsSubcommands};

}  // namespace tovra::cli::commands
