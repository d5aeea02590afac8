// Shared pieces of the group handlers: printing an answer.
#include "cli/commands/console.h"

namespace tovra::cli::commands {

Outcome print_answer(const client::Answer& answer, output::OutputFormat format, Console& console) {
  if (!answer) return unexpected(answer.error());
  output::print_value(answer->root(), format, console.out);
  return Ok{};
}

}  // namespace tovra::cli::commands
