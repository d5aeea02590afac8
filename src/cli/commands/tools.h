// The `tools` group: list the proxy server's tools, enable or disable one by name.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "cli/commands/console.h"
#include "cli/commands/tree/tools_tree.h"

namespace tovra::cli::commands {

namespace tools {
struct List {};
struct Enable {
  std::string name;
};
struct Disable {
  std::string name;
};
}  // namespace tools

// One alternative per subcommand, in the order of the help listing.
using ToolsCommand = std::variant<tools::List, tools::Enable, tools::Disable>;

struct ToolsArgs {
  ToolsCommand command;
};

// The record of the `tools` level of a parse result; nothing when the parse is malformed.
std::optional<ToolsArgs> tools_args(const Matches& group);

// Sends the subcommand's one request (enable and disable: a PATCH of `is_enabled` alone) and
// prints the answer.
Outcome run_tools(client::AdminClient& client, const ToolsArgs& args, output::OutputFormat format,
                  Console& console);

}  // namespace tovra::cli::commands
