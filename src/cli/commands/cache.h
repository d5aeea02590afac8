// The `cache` group: purge the semantic and search caches, whole or one entry by hash.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "cli/commands/console.h"
#include "cli/commands/tree/cache_tree.h"

namespace tovra::cli::commands {

namespace cache {
struct PurgeSemantic {};
struct PurgeSemanticOne {
  std::string hash;
};
struct PurgeSearch {};
struct PurgeSearchOne {
  std::string hash;
};
}  // namespace cache

// One alternative per subcommand, in the order of the help listing.
using CacheCommand = std::variant<cache::PurgeSemantic, cache::PurgeSemanticOne, cache::PurgeSearch,
                                  cache::PurgeSearchOne>;

struct CacheArgs {
  CacheCommand command;
};

// The record of the `cache` level of a parse result; nothing when the parse is malformed.
std::optional<CacheArgs> cache_args(const Matches& group);

// Sends the subcommand's one DELETE, without asking, and prints the answer.
Outcome run_cache(client::AdminClient& client, const CacheArgs& args, output::OutputFormat format,
                  Console& console);

}  // namespace tovra::cli::commands
