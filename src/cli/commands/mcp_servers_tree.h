// The command tree of the `mcp-servers` group, and a name for each of its rows.
#pragma once

#include "cli/command_tree.h"

namespace tovra::cli::commands {

// The one argument of refresh and list-tools.
inline constexpr ArgSpec kMcpServersIdArgs[] = {
    {.id = "id", .kind = ArgKind::Positional, .value_name = "ID", .required = true},
};
inline constexpr ArgRow<kMcpServersIdArgs, 0> kMcpServersId{};

inline constexpr CommandSpec kMcpServersSubcommands[] = {
    {.name = "list"},
    {.name = "refresh", .args = kMcpServersIdArgs},
    {.name = "list-tools", .args = kMcpServersIdArgs},
};
inline constexpr const CommandSpec& kMcpServersList = kMcpServersSubcommands[0];
inline constexpr const CommandSpec& kMcpServersRefresh = kMcpServersSubcommands[1];
inline constexpr const CommandSpec& kMcpServersListTools = kMcpServersSubcommands[2];

inline constexpr CommandSpec kMcpServersTree = {.name = "mcp-servers",
                                                .about = "Gestion des serveurs MCP",
                                                .subcommands = kMcpServersSubcommands};

}  // namespace tovra::cli::commands
