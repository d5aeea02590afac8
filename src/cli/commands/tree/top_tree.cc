// The top level of the command tree, in one place for every program that walks it.
#include "cli/commands/tree/top_tree.h"

namespace tovra::cli::commands {

namespace {

constexpr CommandSpec kTop = {.name = "tovra-ctl",
                              .about = "CLI d'administration tovra-ai-proxy",
                              .args = kTopArgs,
                              .subcommands = kGroupTrees};

}  // namespace

const CommandSpec& command_tree() { return kTop; }

}  // namespace tovra::cli::commands
