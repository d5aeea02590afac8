// The command tree of the `backends` group.
#pragma once

#include "cli/command_spec.h"

namespace tovra::cli::commands {

// Declares the `backends` group as constant data, built bottom-up: the argument row, the
// subcommands that use it, then the group.
inline constexpr ArgSpec kBackendsIdArgs[] = {
    {.id = "id", .kind = ArgKind::Positional, .value_name = "ID", .required = true},
};

// `list` alone takes no id; the rows keep the order of BackendsCommand's alternatives.
inline constexpr CommandSpec kBackendsSubcommands[] = {
    {.name = "list"},
    {.name = "health", .args = kBackendsIdArgs},
    {.name = "pods", .args = kBackendsIdArgs},
    {.name = "refresh", .args = kBackendsIdArgs},
    {.name = "warmup", .args = kBackendsIdArgs},
};

inline constexpr CommandSpec kBackendsSpec = {
    .name = "backends", .about = "Gestion des backends LLM", .subcommands = kBackendsSubcommands};

}  // namespace tovra::cli::commands
