// The command tree of the `cache` group, and a name for each of its rows.
#pragma once

#include "cli/command_tree.h"

namespace tovra::cli::commands {

// The one argument of purge-semantic-one and purge-search-one.
inline constexpr ArgSpec kCacheHashArgs[] = {
    {.id = "hash", .kind = ArgKind::Positional, .value_name = "HASH", .required = true},
};
inline constexpr ArgRow<kCacheHashArgs, "hash"> kCacheHash{};

inline constexpr CommandSpec kCachePurgeSemantic = {.name = "purge-semantic"};
inline constexpr CommandSpec kCachePurgeSemanticOne = {.name = "purge-semantic-one",
                                                       .args = kCacheHashArgs};
inline constexpr CommandSpec kCachePurgeSearch = {.name = "purge-search"};
inline constexpr CommandSpec kCachePurgeSearchOne = {.name = "purge-search-one",
                                                     .args = kCacheHashArgs};

// In the order of the help listing.
inline constexpr const CommandSpec* kCacheSubcommands[] = {
    &kCachePurgeSemantic,
    &kCachePurgeSemanticOne,
    &kCachePurgeSearch,
    &kCachePurgeSearchOne,
};

inline constexpr CommandSpec kCacheTree = {
    .name = "cache", .about = "Gestion du cache", .subcommands = kCacheSubcommands};

}  // namespace tovra::cli::commands
