// The `cache` group's requests.
#include "cli/commands/cache.h"

namespace tovra::cli::commands {

// Maps the parsed `cache` level to a record, and the record to the path of one DELETE. The leaf
// chooses the variant alternative here, and run_cache visits that alternative to build the path. A
// null subcommand, a missing hash or an unknown leaf gives nothing.
std::optional<CacheArgs> cache_args(const Matches& group) {
  const Matches* leaf = group.subcommand();
  if (leaf == nullptr) return std::nullopt;
  if (leaf->is(kCachePurgeSemantic)) return CacheArgs{cache::PurgeSemantic{}};
  if (leaf->is(kCachePurgeSearch)) return CacheArgs{cache::PurgeSearch{}};
  // Both whole-cache purges are matched above because their leaves declare no hash to read.
  auto hash = leaf->value(kCacheHash);
  if (!hash) return std::nullopt;
  if (leaf->is(kCachePurgeSemanticOne)) return CacheArgs{cache::PurgeSemanticOne{*hash}};
  if (leaf->is(kCachePurgeSearchOne)) return CacheArgs{cache::PurgeSearchOne{*hash}};
  return std::nullopt;
}

Outcome run_cache(client::AdminClient& client, const CacheArgs& args, output::OutputFormat format,
                  Console& console) {
  // An empty hash keeps its slash: "/cache/semantic/" is not the whole-cache path.
  std::string path =
      std::visit(Overloaded{
                     [](const cache::PurgeSemantic&) { return std::string("/cache/semantic"); },
                     [](const cache::PurgeSemanticOne& one) {
                       // Encoding keeps the hash a single path segment: "a/b" becomes "a%2Fb".
                       return "/cache/semantic/" + client::encode_component(one.hash);
                     },
                     [](const cache::PurgeSearch&) { return std::string("/cache/search"); },
                     [](const cache::PurgeSearchOne& one) {
                       return "/cache/search/" + client::encode_component(one.hash);
                     },
                 },
                 args.command);
  // The alternatives differ only in their path, so one call serves all four.
  return print_answer(client.del(path), format, console);
}

}  // namespace tovra::cli::commands
