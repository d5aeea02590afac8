// The command tree of the `cache` group.
#pragma once

#include "cli/command_spec.h"

namespace tovra::cli::commands {

// Declares the `cache` group as constant data: one required positional, shared by the two
// single-entry purges, and the group that lists them.
inline constexpr ArgSpec kCacheHashArgs[] = {
    {.id = "hash", .kind = ArgKind::Positional, .value_name = "HASH", .required = true},
};

// The rows keep the order of CacheCommand's alternatives, each whole-cache purge before its
// single-entry form.
inline constexpr CommandSpec kCacheSubcommands[] = {
    {.name = "purge-semantic"},
    {.name = "purge-semantic-one", .args = kCacheHashArgs},
    {.name = "purge-search"},
    {.name = "purge-search-one", .args = kCacheHashArgs},
};

inline constexpr CommandSpec kCacheSpec = {
    .name = "cache", .about = "Gestion du cache", .subcommands = kCacheSubcommands};

}  // namespace tovra::cli::commands
