// The command tree of the `tools` group.
#pragma once

#include "cli/command_spec.h"

namespace tovra::cli::commands {

// Declares the tools group as constant tables: enable and disable share one required positional
// name, and list takes nothing. tools_tree.h reuses two of these names, so a source file can
// include only one of the two headers.
inline constexpr ArgSpec kToolsNameArgs[] = {
    {.id = "name", .kind = ArgKind::Positional, .value_name = "NAME", .required = true},
};

inline constexpr CommandSpec kToolsSubcommands[] = {
    {.name = "list"},
    {.name = "enable", .args = kToolsNameArgs},
    {.name = "disable", .args = kToolsNameArgs},
};

inline constexpr CommandSpec kToolsSpec = {
    .name = "tools", .about = "Gestion des tools", .subcommands = kToolsSubcommands};

}  // namespace tovra::cli::commands
