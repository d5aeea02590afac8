// The `tools` group's requests and bodies.
#include "cli/commands/tools.h"

#include "json/value.h"

namespace tovra::cli::commands {

namespace {

// Builds the record of a tools subcommand and carries it out as one request. List reads /tools,
// while enable and disable meet in set_enabled and differ only in the flag: enabling web sends a
// PATCH to /tools/web with is_enabled true. The body's document is local to set_enabled, which is
// enough because the request is made before it returns.
client::Answer set_enabled(client::AdminClient& client, std::string_view name, bool enabled) {
  json::Document document;
  return client.patch("/tools/" + client::encode_component(name),
                      document.object({{"is_enabled", json::Value::boolean(enabled)}}));
}

}  // namespace

std::optional<ToolsArgs> tools_args(const Matches& group) {
  const Matches* leaf = group.subcommand();
  if (leaf == nullptr) return std::nullopt;
  if (leaf->is(kToolsList)) return ToolsArgs{tools::List{}};
  // Enable and disable share this row, so the name is read before they are told apart. List must
  // be handled earlier, since it declares no arguments.
  auto name = leaf->value(kToolsName);
  if (!name) return std::nullopt;
  if (leaf->is(kToolsEnable)) return ToolsArgs{tools::Enable{*name}};
  if (leaf->is(kToolsDisable)) return ToolsArgs{tools::Disable{*name}};
  return std::nullopt;
}

Outcome run_tools(client::AdminClient& client, const ToolsArgs& args, output::OutputFormat format,
                  Console& console) {
  client::Answer answer = std::visit(
      Overloaded{
          [&](const tools::List&) { return client.get("/tools"); },
          [&](const tools::Enable& enable) { return set_enabled(client, enable.name, true); },
          [&](const tools::Disable& disable) { return set_enabled(client, disable.name, false); },
      },
      args.command);
  return print_answer(answer, format, console);
}

}  // namespace tovra::cli::commands
