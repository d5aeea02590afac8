// The command tree of the `sessions` group.
#pragma once

#include "cli/command_spec.h"

namespace tovra::cli::commands {

// Declares the sessions group as constant tables, each built from the one before: argument rows,
// subcommands, then the group. Defaults are kept as text, such as "50" for the Unsigned32 limit.
// sessions_tree.h defines three of these names in the same namespace, so one source file cannot
// include both headers.
inline constexpr ArgSpec kSessionsListArgs[] = {
    {.id = "page",
     .long_name = "page",
     .value_name = "PAGE",
     .type = ValueType::Unsigned32,
     .default_value = "1"},
    {.id = "limit",
     .long_name = "limit",
     .value_name = "LIMIT",
     .type = ValueType::Unsigned32,
     .default_value = "50"},
};
inline constexpr ArgSpec kSessionsIdArgs[] = {
    {.id = "id", .kind = ArgKind::Positional, .value_name = "ID", .required = true},
};

inline constexpr CommandSpec kSessionsSubcommands[] = {
    {.name = "list", .args = kSessionsListArgs},
    {.name = "get", .args = kSessionsIdArgs},
    {.name = "delete", .args = kSessionsIdArgs},
};

inline constexpr CommandSpec kSessionsSpec = {
    .name = "sessions", .about = "Gestion des sessions", .subcommands = kSessionsSubcommands};

}  // namespace tovra::cli::commands
