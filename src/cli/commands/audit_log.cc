// The `audit-log` command's query and request.
#include "cli/commands/audit_log.h"

namespace tovra::cli::commands {

// Turns a parsed command line into one GET: the rows' values become a record, the record becomes a
// path with its query, and the client's answer to that path is printed.
std::optional<AuditLogArgs> audit_log_args(const Matches& command) {
  auto limit = command.value(kAuditLogLimit);
  if (!limit) return std::nullopt;
  return AuditLogArgs{command.value(kAuditLogSince), command.value(kAuditLogAction),
                      command.value(kAuditLogResourceType), *limit};
}

std::string audit_log_path(const AuditLogArgs& args) {
  // The limit is never absent from the record, so the "?" is already written and each filter can
  // begin with "&".
  std::string path = "/audit-log?limit=" + std::to_string(args.limit);
  auto add = [&](std::string_view name, const std::optional<std::string>& value) {
    if (!value) return;
    path.append("&").append(name).append("=").append(client::encode_component(*value));
  };
  add("since", args.since);
  add("action", args.action);
  add("resource_type", args.resource_type);
  return path;
}

Outcome run_audit_log(client::AdminClient& client, const AuditLogArgs& args,
                      output::OutputFormat format, Console& console) {
  return print_answer(client.get(audit_log_path(args)), format, console);
}

}  // namespace tovra::cli::commands
