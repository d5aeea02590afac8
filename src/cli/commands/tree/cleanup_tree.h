// The command tree of the `cleanup` command (no subcommands), and a name for its one row.
#pragma once

#include "cli/command_tree.h"

namespace tovra::cli::commands {

inline constexpr ArgSpec kCleanupArgs[] = {
    {.id = "yes", .kind = ArgKind::Flag, .long_name = "yes", .value_name = "YES"},
};
inline constexpr ArgRow<kCleanupArgs, "yes"> kCleanupYes{};

inline constexpr CommandSpec kCleanupTree = {
    .name = "cleanup", .about = "Purge manuelle des données", .args = kCleanupArgs};

}  // namespace tovra::cli::commands
