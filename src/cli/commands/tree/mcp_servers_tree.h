// The command tree of the `mcp-servers` group, and a name for each of its rows.
#pragma once

#include "cli/command_tree.h"

namespace tovra::cli::commands {

// The one argument of refresh and list-tools.
inline constexpr ArgSpec kMcpServersIdArgs[] = {
    {.id = "id", .kind = ArgKind::Positional, .value_name = "ID", .required = true},
};
inline constexpr ArgRow<kMcpServersIdArgs, "id"> kMcpServersId{};

inline constexpr CommandSpec kMcpServersList = {.name = "list"};
inline constexpr CommandSpec kMcpServersRefresh = {.name = "refresh", .args = kMcpServersIdArgs};
inline constexpr CommandSpec kMcpServersListTools = {.name = "list-tools",
                                                     .args = kMcpServersIdArgs};

// In the order of the help listing.
inline constexpr const CommandSpec* kMcpServersSubcommands[] = {
    &kMcpServersList,
    &kMcpServersRefresh,
    &kMcpServersListTools,
};

inline constexpr CommandSpec kMcpServersTree = {.name = "mcp-servers",
                                                .about = "Gestion des serveurs MCP",
                                                .subcommands = kMcpServersSubcommands};

}  // namespace tovra::cli::commands
