// The command tree of the `cleanup` command (no subcommands).
#pragma once

#include "cli/command_spec.h"

namespace tovra::cli::commands {

inline constexpr ArgSpec kCleanupArgs[] = {
    {.id = "yes", .kind = ArgKind::Flag, .long_name = "yes", .value_name = "YES"},
};

inline constexpr CommandSpec kCleanupSpec = {
    .name = "cleanup", .about = "Purge manuelle des données", .args = kCleanupArgs};

}  // namespace tovra::cli::commands
