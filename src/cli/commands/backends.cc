// The `backends` group's requests.
#include "cli/commands/backends.h"

namespace tovra::cli::commands {

namespace {

// Turns the parsed `backends` level into a record, then the record into one request. backends_args
// picks the variant alternative that matches the chosen leaf; run_backends visits it to send a GET
// or a POST and hands the answer, or its error, to print_answer. Paths naming one backend are
// joined here: id "a" with "/health" gives "/backends/a/health". Only the id is encoded, so
// `action` must bring its own slash.
std::string backend_path(std::string_view id, std::string_view action) {
  return "/backends/" + client::encode_component(id) + std::string(action);
}

}  // namespace

std::optional<BackendsArgs> backends_args(const Matches& group) {
  const Matches* leaf = group.subcommand();
  if (leaf == nullptr) return std::nullopt;
  if (leaf->is(kBackendsList)) return BackendsArgs{backends::List{}};
  // `list` declares no id, so it has to be matched before this read, or a correct `list` would be
  // refused as malformed.
  auto id = leaf->value(kBackendsId);
  if (!id) return std::nullopt;
  if (leaf->is(kBackendsHealth)) return BackendsArgs{backends::Health{*id}};
  if (leaf->is(kBackendsPods)) return BackendsArgs{backends::Pods{*id}};
  if (leaf->is(kBackendsRefresh)) return BackendsArgs{backends::Refresh{*id}};
  if (leaf->is(kBackendsWarmup)) return BackendsArgs{backends::Warmup{*id}};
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
