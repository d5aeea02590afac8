// The `mcp-servers` group's requests.
#include "cli/commands/mcp_servers.h"

namespace tovra::cli::commands {

namespace {

// Carries the `mcp-servers` group from parse result to printed answer. mcp_servers_args turns the
// chosen leaf into a variant alternative, and run_mcp_servers visits it to send one request. This
// helper builds the paths that name one server: id "a" with "/tools" gives "/mcp-servers/a/tools",
// the id encoded and the action appended as it is.
std::string server_path(std::string_view id, std::string_view action) {
  return "/mcp-servers/" + client::encode_component(id) + std::string(action);
}

}  // namespace

std::optional<McpServersArgs> mcp_servers_args(const Matches& group) {
  const Matches* leaf = group.subcommand();
  if (leaf == nullptr) return std::nullopt;
  if (leaf->is(kMcpServersList)) return McpServersArgs{mcp_servers::List{}};
  // Read only after `list` is ruled out, since that leaf declares no id.
  auto id = leaf->value(kMcpServersId);
  if (!id) return std::nullopt;
  if (leaf->is(kMcpServersRefresh)) return McpServersArgs{mcp_servers::Refresh{*id}};
  if (leaf->is(kMcpServersListTools)) return McpServersArgs{mcp_servers::ListTools{*id}};
  return std::nullopt;
}

Outcome run_mcp_servers(client::AdminClient& client, const McpServersArgs& args,
                        output::OutputFormat format, Console& console) {
  client::Answer answer = std::visit(
      Overloaded{
          [&](const mcp_servers::List&) { return client.get("/mcp-servers"); },
          [&](const mcp_servers::Refresh& refresh) {
            // The path says everything a refresh needs, so the body is an empty object.
            return client.post(server_path(refresh.id, "/refresh"), json::Value::empty_object());
          },
          [&](const mcp_servers::ListTools& list) {
            return client.get(server_path(list.id, "/tools"));
          },
      },
      args.command);
  return print_answer(answer, format, console);
}

}  // namespace tovra::cli::commands
