// The top level of the command tree, and the way from a parse result to a group's handler.
#include "cli/commands/command.h"

namespace tovra::cli::commands {

namespace {

constexpr CommandSpec kTop = {.name = "tovra-ctl",
                              .about = "CLI d'administration tovra-ai-proxy",
                              .args = kTopArgs,
                              .subcommands = Groups::trees};

}  // namespace

const CommandSpec& command_tree() { return kTop; }

std::optional<Command> command_from_matches(const Matches& top) {
  if (!top.is(kTop) || top.subcommand() == nullptr) return std::nullopt;
  return Groups::build(*top.subcommand());
}

Outcome run_command(client::AdminClient& client, const Command& command,
                    output::OutputFormat format, Console& console) {
  return Groups::run(client, command, format, console);
}

}  // namespace tovra::cli::commands
