// The way from a parse result to a group's handler.
#include "cli/commands/command.h"

namespace tovra::cli::commands {

std::optional<Command> command_from_matches(const Matches& top) {
  if (!top.is(command_tree()) || top.subcommand() == nullptr) return std::nullopt;
  return Groups::build(*top.subcommand());
}

Outcome run_command(client::AdminClient& client, const Command& command,
                    output::OutputFormat format, Console& console) {
  return Groups::run(client, command, format, console);
}

}  // namespace tovra::cli::commands
