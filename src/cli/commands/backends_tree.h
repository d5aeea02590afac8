// The command tree of the `backends` group, and a name for each of its rows.
#pragma once

#include "cli/command_tree.h"

namespace tovra::cli::commands {

// The one argument of health, pods, refresh and warmup.
inline constexpr ArgSpec kBackendsIdArgs[] = {
    {.id = "id", .kind = ArgKind::Positional, .value_name = "ID", .required = true},
};
inline constexpr ArgRow<kBackendsIdArgs, 0> kBackendsId{};

inline constexpr CommandSpec kBackendsSubcommands[] = {
    {.name = "list"},
    {.name = "health", .args = kBackendsIdArgs},
    {.name = "pods", .args = kBackendsIdArgs},
    {.name = "refresh", .args = kBackendsIdArgs},
    {.name = "warmup", .args = kBackendsIdArgs},
};
inline constexpr const CommandSpec& kBackendsList = kBackendsSubcommands[0];
inline constexpr const CommandSpec& kBackendsHealth = kBackendsSubcommands[1];
inline constexpr const CommandSpec& kBackendsPods = kBackendsSubcommands[2];
inline constexpr const CommandSpec& kBackendsRefresh = kBackendsSubcommands[3];
inline constexpr const CommandSpec& kBackendsWarmup = kBackendsSubcommands[4];

inline constexpr CommandSpec kBackendsTree = {
    .name = "backends", .about = "Gestion des backends LLM", .subcommands = kBackendsSubcommands};

}  // namespace tovra::cli::commands
