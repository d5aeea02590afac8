// The command tree of the `backends` group, and a name for each of its rows.
#pragma once

#include "cli/command_tree.h"

namespace tovra::cli::commands {

// The one argument of health, pods, refresh and warmup.
inline constexpr ArgSpec kBackendsIdArgs[] = {
    {.id = "id", .kind = ArgKind::Positional, .value_name = "ID", .required = true},
};
inline constexpr ArgRow<kBackendsIdArgs, "id"> kBackendsId{};

inline constexpr CommandSpec kBackendsList = {.name = "list"};
inline constexpr CommandSpec kBackendsHealth = {.name = "health", .args = kBackendsIdArgs};
inline constexpr CommandSpec kBackendsPods = {.name = "pods", .args = kBackendsIdArgs};
inline constexpr CommandSpec kBackendsRefresh = {.name = "refresh", .args = kBackendsIdArgs};
inline constexpr CommandSpec kBackendsWarmup = {.name = "warmup", .args = kBackendsIdArgs};

// In the order of the help listing.
inline constexpr const CommandSpec* kBackendsSubcommands[] = {
    &kBackendsList, &kBackendsHealth, &kBackendsPods, &kBackendsRefresh, &kBackendsWarmup,
};

inline constexpr CommandSpec kBackendsTree = {
    .name = "backends", .about = "Gestion des backends LLM", .subcommands = kBackendsSubcommands};

}  // namespace tovra::cli::commands
