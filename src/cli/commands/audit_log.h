// The `audit-log` command: read the audit log, filtered and limited.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/commands/console.h"
#include "cli/commands/tree/audit_log_tree.h"

namespace tovra::cli::commands {

struct AuditLogArgs {
  std::optional<std::string> since;
  std::optional<std::string> action;
  std::optional<std::string> resource_type;
  uint32_t limit;
};

// The record of the `audit-log` level of a parse result; nothing when the parse is malformed.
std::optional<AuditLogArgs> audit_log_args(const Matches& command);

// The request path: limit first, then since, action and resource_type when given, whatever
// their order on the command line.
std::string audit_log_path(const AuditLogArgs& args);

// Sends the one GET and prints the answer.
Outcome run_audit_log(client::AdminClient& client, const AuditLogArgs& args,
                      output::OutputFormat format, Console& console);

}  // namespace tovra::cli::commands
