// The command tree of the `cache` group, and a name for each of its rows.
#pragma once

#include "cli/command_tree.h"

namespace tovra::cli::commands {

// The one argument of purge-semantic-one and purge-search-one.
inline constexpr ArgSpec kCacheHashArgs[] = {
    {.id = "hash", .kind = ArgKind::Positional, .value_name = "HASH", .required = true},
};
inline constexpr ArgRow<kCacheHashArgs, 0> kCacheHash{};

inline constexpr CommandSpec kCacheSubcommands[] = {
    {.name = "purge-semantic"},
    {.name = "purge-semantic-one", .args = kCacheHashArgs},
    {.name = "purge-search"},
    {.name = "purge-search-one", .args = kCacheHashArgs},
};
inline constexpr const CommandSpec& kCachePurgeSemantic = kCacheSubcommands[0];
inline constexpr const CommandSpec& kCachePurgeSemanticOne = kCacheSubcommands[1];
inline constexpr const CommandSpec& kCachePurgeSearch = kCacheSubcommands[2];
inline constexpr const CommandSpec& kCachePurgeSearchOne = kCacheSubcommands[3];

inline constexpr CommandSpec kCacheTree = {
    .name = "cache", .about = "Gestion du cache", .subcommands = kCacheSubcommands};

}  // namespace tovra::cli::commands
