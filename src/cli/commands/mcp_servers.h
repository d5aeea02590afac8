// The `mcp-servers` group: list the MCP servers, refresh one, list one's tools.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "cli/commands/console.h"
#include "cli/commands/tree/mcp_servers_tree.h"

namespace tovra::cli::commands {

namespace mcp_servers {
struct List {};
struct Refresh {
  std::string id;
};
struct ListTools {
  std::string id;
};
}  // namespace mcp_servers

// One alternative per subcommand, in the order of the help listing.
using McpServersCommand =
    std::variant<mcp_servers::List, mcp_servers::Refresh, mcp_servers::ListTools>;

struct McpServersArgs {
  McpServersCommand command;
};

// The record of the `mcp-servers` level of a parse result; nothing when the parse is malformed.
std::optional<McpServersArgs> mcp_servers_args(const Matches& group);

// Sends the subcommand's one request and prints the answer.
Outcome run_mcp_servers(client::AdminClient& client, const McpServersArgs& args,
                        output::OutputFormat format, Console& console);

}  // namespace tovra::cli::commands
