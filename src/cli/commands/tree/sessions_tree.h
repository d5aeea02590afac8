// The command tree of the `sessions` group, and a name for each of its rows.
#pragma once

#include "cli/command_tree.h"

namespace tovra::cli::commands {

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
inline constexpr ArgRow<kSessionsListArgs, "page"> kSessionsListPage{};
inline constexpr ArgRow<kSessionsListArgs, "limit"> kSessionsListLimit{};

// The one argument of get and delete.
inline constexpr ArgSpec kSessionsIdArgs[] = {
    {.id = "id", .kind = ArgKind::Positional, .value_name = "ID", .required = true},
};
inline constexpr ArgRow<kSessionsIdArgs, "id"> kSessionsId{};

inline constexpr CommandSpec kSessionsList = {.name = "list", .args = kSessionsListArgs};
inline constexpr CommandSpec kSessionsGet = {.name = "get", .args = kSessionsIdArgs};
inline constexpr CommandSpec kSessionsDelete = {.name = "delete", .args = kSessionsIdArgs};

// In the order of the help listing.
inline constexpr const CommandSpec* kSessionsSubcommands[] = {
    &kSessionsList,
    &kSessionsGet,
    &kSessionsDelete,
};

inline constexpr CommandSpec kSessionsTree = {
    .name = "sessions", .about = "Gestion des sessions", .subcommands = kSessionsSubcommands};

}  // namespace tovra::cli::commands
