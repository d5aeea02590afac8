// The `backends` group's requests.
#include "cli/commands/backends.h"

namespace tovra::cli::commands {

namespace {

std::string backend_path(std::string_view id, std::string_view action) {
  return "/backends/" + client::encode_component(id) + std::string(action);
}

}  // namespace

std::optional<BackendsArgs> backends_args(const Matches& group) {
  const Matches* leaf = leaf_of(group);
  if (leaf == nullptr) return std::nullopt;
  std::string_view name = leaf->command().name;
  if (name == "list") return BackendsArgs{backends::List{}};
  auto id = text_arg(*leaf, "id");
  if (!id) return std::nullopt;
  if (name == "health") return BackendsArgs{backends::Health{*id}};
  if (name == "pods") return BackendsArgs{backends::Pods{*id}};
  if (name == "refresh") return BackendsArgs{backends::Refresh{*id}};
  if (name == "warmup") return BackendsArgs{backends::Warmup{*id}};
  return std::nullopt;
}

Outcome run_backends(client::AdminClient& client, const BackendsArgs& args,
                     output::OutputFormat format, Console& console) {
  const json::Value empty_object = json::Value::empty_object();
  client::Answer answer = std::visit(
      Overloaded{
          [&](const backends::List&) { return client.get("/backends"); },
          [&](const backends::Health& health) {
            return client.get(backend_path(health.id, "/health"));
          },
          [&](const backends::Pods& pods) { return client.get(backend_path(pods.id, "/pods")); },
          [&](const backends::Refresh& refresh) {
            return client.post(backend_path(refresh.id, "/refresh"), empty_object);
          },
          [&](const backends::Warmup& warmup) {
            return client.post(backend_path(warmup.id, "/warmup"), empty_object);
          },
      },
      args.command);
  return print_answer(answer, format, console);
}

}  // namespace tovra::cli::commands
