// The `cache` group's requests.
#include "cli/commands/cache.h"

namespace tovra::cli::commands {

std::optional<CacheArgs> cache_args(const Matches& group) {
  const Matches* leaf = leaf_of(group);
  if (leaf == nullptr) return std::nullopt;
  std::string_view name = leaf->command().name;
  if (name == "purge-semantic") return CacheArgs{cache::PurgeSemantic{}};
  if (name == "purge-search") return CacheArgs{cache::PurgeSearch{}};
  auto hash = text_arg(*leaf, "hash");
  if (!hash) return std::nullopt;
  if (name == "purge-semantic-one") return CacheArgs{cache::PurgeSemanticOne{*hash}};
  if (name == "purge-search-one") return CacheArgs{cache::PurgeSearchOne{*hash}};
  return std::nullopt;
}

Outcome run_cache(client::AdminClient& client, const CacheArgs& args, output::OutputFormat format,
                  Console& console) {
  // An empty hash keeps its slash: "/cache/semantic/" is not the whole-cache path.
  std::string path =
      std::visit(Overloaded{
                     [](const cache::PurgeSemantic&) { return std::string("/cache/semantic"); },
                     [](const cache::PurgeSemanticOne& one) {
                       return "/cache/semantic/" + client::encode_component(one.hash);
                     },
                     [](const cache::PurgeSearch&) { return std::string("/cache/search"); },
                     [](const cache::PurgeSearchOne& one) {
                       return "/cache/search/" + client::encode_component(one.hash);
                     },
                 },
                 args.command);
  return print_answer(client.del(path), format, console);
}

}  // namespace tovra::cli::commands
