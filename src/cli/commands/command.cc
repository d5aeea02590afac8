// From the parse result to a group record, and from a record to its handler.
#include "cli/commands/command.h"

namespace tovra::cli::commands {

namespace {

template <typename Args>
std::optional<Command> wrap(std::optional<Args> args) {
  if (!args) return std::nullopt;
  return Command(std::move(*args));
}

}  // namespace

std::optional<Command> command_from_matches(const Matches& top) {
  const Matches* group = top.subcommand();
  if (group == nullptr) return std::nullopt;
  std::string_view name = group->command().name;
  if (name == "users") return wrap(users_args(*group));
  if (name == "backends") return wrap(backends_args(*group));
  if (name == "smart-models") return wrap(smart_models_args(*group));
  if (name == "sessions") return wrap(sessions_args(*group));
  if (name == "cache") return wrap(cache_args(*group));
  if (name == "tools") return wrap(tools_args(*group));
  if (name == "mcp-servers") return wrap(mcp_servers_args(*group));
  if (name == "audit-log") return wrap(audit_log_args(*group));
  if (name == "audit-mode") return wrap(audit_mode_args(*group));
  if (name == "cleanup") return wrap(cleanup_args(*group));
  return std::nullopt;
}

Outcome run_command(client::AdminClient& client, const Command& command,
                    output::OutputFormat format, Console& console) {
  return std::visit(
      Overloaded{
          [&](const UsersArgs& args) { return run_users(client, args, format, console); },
          [&](const BackendsArgs& args) { return run_backends(client, args, format, console); },
          [&](const SmartModelsArgs& args) {
            return run_smart_models(client, args, format, console);
          },
          [&](const SessionsArgs& args) { return run_sessions(client, args, format, console); },
          [&](const CacheArgs& args) { return run_cache(client, args, format, console); },
          [&](const ToolsArgs& args) { return run_tools(client, args, format, console); },
          [&](const McpServersArgs& args) {
            return run_mcp_servers(client, args, format, console);
          },
          [&](const AuditLogArgs& args) { return run_audit_log(client, args, format, console); },
          [&](const AuditModeArgs& args) { return run_audit_mode(client, args, format, console); },
          [&](const CleanupArgs& args) { return run_cleanup(client, args, format, console); },
      },
      command);
}

}  // namespace tovra::cli::commands
