// The command tree of the `mcp-servers` group.
#pragma once

#include "cli/command_spec.h"

namespace tovra::cli::commands {

// Declares the `mcp-servers` group as constant data, with a single required id argument shared by
// the subcommands that act on one server.
inline constexpr ArgSpec kMcpServersIdArgs[] = {
    {.id = "id", .kind = ArgKind::Positional, .value_name = "ID", .required = true},
};

// The rows keep the order of McpServersCommand's alternatives; `list` has no argument row.
inline constexpr CommandSpec kMcpServersSubcommands[] = {
    {.name = "list"},
    {.name = "refresh", .args = kMcpServersIdArgs},
    {.name = "list-tools", .args = kMcpServersIdArgs},
};

inline constexpr CommandSpec kMcpServersSpec = {.name = "mcp-servers",
                                                .about = "Gestion des serveurs MCP",
                                                .subcommands = kMcpServersSubcommands};

}  // namespace tovra::cli::commands
