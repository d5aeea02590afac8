// The chosen top-level command and its dispatch to the group handlers, as the registry's rows
// (registry.h) define them.
#pragma once

#include <optional>

#include "cli/commands/registry.h"
#include "cli/commands/tree/top_tree.h"

namespace tovra::cli::commands {

// One alternative per group, carrying the group's record, in the order of the help listing.
using Command = Groups::Command;

// The command chosen in a parse result (its top level); nothing when the parse does not have
// the shape the tree declares.
std::optional<Command> command_from_matches(const Matches& top);

// Calls the handler of the chosen group and returns what it returns.
Outcome run_command(client::AdminClient& client, const Command& command,
                    output::OutputFormat format, Console& console);

}  // namespace tovra::cli::commands
