// The chosen top-level command and its dispatch to the group handlers.
#pragma once

#include <optional>
#include <variant>

#include "cli/commands/audit_log.h"
#include "cli/commands/audit_mode.h"
#include "cli/commands/backends.h"
#include "cli/commands/cache.h"
#include "cli/commands/cleanup.h"
#include "cli/commands/console.h"
#include "cli/commands/mcp_servers.h"
#include "cli/commands/sessions.h"
#include "cli/commands/smart_models.h"
#include "cli/commands/tools.h"
#include "cli/commands/users.h"

namespace tovra::cli::commands {

// One alternative per top-level group, in the order of the help listing.
using Command = std::variant<UsersArgs, BackendsArgs, SmartModelsArgs, SessionsArgs, CacheArgs,
                             ToolsArgs, McpServersArgs, AuditLogArgs, AuditModeArgs, CleanupArgs>;

// The command chosen in a parse result (its top level); nothing when the parse does not have
// the shape the tree declares.
std::optional<Command> command_from_matches(const Matches& top);

// Calls the handler of the chosen group and returns what it returns.
Outcome run_command(client::AdminClient& client, const Command& command,
                    output::OutputFormat format, Console& console);

}  // namespace tovra::cli::commands
