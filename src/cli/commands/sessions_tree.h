// The command tree of the `sessions` group, and a name for each of its rows.
#pragma once

#include "cli/command_tree.h"

namespace tovra::cli::commands {

// Describes the sessions group for two uses: the registry takes kSessionsTree as the group's level
// of the command tree, and sessions_args reads a parse result back through the named rows. The
// ArgRow constants pick out argument values, and the CommandSpec references tell which subcommand
// was chosen. Names are tied to rows by position, so a table and the constants under it must
// change together.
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
inline constexpr ArgRow<kSessionsListArgs, 0> kSessionsListPage{};
// Both rows are Unsigned32, so swapping them in the table without swapping these indexes would
// exchange page and limit with no type mismatch to reveal it.
inline constexpr ArgRow<kSessionsListArgs, 1> kSessionsListLimit{};

// The one argument of get and delete.
inline constexpr ArgSpec kSessionsIdArgs[] = {
    {.id = "id", .kind = ArgKind::Positional, .value_name = "ID", .required = true},
};
inline constexpr ArgRow<kSessionsIdArgs, 0> kSessionsId{};

inline constexpr CommandSpec kSessionsSubcommands[] = {
    {.name = "list", .args = kSessionsListArgs},
    {.name = "get", .args = kSessionsIdArgs},
    {.name = "delete", .args = kSessionsIdArgs},
};
inline constexpr const CommandSpec& kSessionsList = kSessionsSubcommands[0];
inline constexpr const CommandSpec& kSessionsGet = kSessionsSubcommands[1];
inline constexpr const CommandSpec& kSessionsDelete = kSessionsSubcommands[2];

inline constexpr CommandSpec kSessionsTree = {
    .name = "sessions", .about = "Gestion des sessions", .subcommands = kSessionsSubcommands};

}  // namespace tovra::cli::commands
