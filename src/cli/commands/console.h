// What every group handler works with: the console's streams and the handler's result. Record
// builders read a parsed level through the rows of their group's tree (Matches::value).
#pragma once

#include "base/expected.h"
#include "base/writer.h"
#include "cli/client/admin_client.h"
#include "cli/client/client_error.h"
#include "cli/matches.h"
#include "cli/output/output.h"

namespace tovra::cli::commands {

// The standard streams as a command sees them: answers go to `out`, the command's own messages
// (key lines, the cleanup prompt) to `err`, and `input_fd` is read by cleanup alone.
struct Console {
  Writer& out;
  Writer& err;
  int input_fd;
};

// Success, or the admin client's error (or a check of the command's own) for the entry to report.
using Outcome = Expected<Ok, client::ClientError>;

// Prints a decoded answer in `format` on the console's output, or passes its error on unchanged.
Outcome print_answer(const client::Answer& answer, output::OutputFormat format, Console& console);

// Helper for std::visit over a command's alternatives.
template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace tovra::cli::commands
