// What every group handler works with: the console's streams, the handler's result, and the
// readers that turn a parsed level into record fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Field readers over one parsed level. A value the tree declares with a default or as required
// is always present after a successful parse; nothing is returned when it is not, so that the
// builders can refuse a malformed parse instead of inventing a value.
std::optional<std::string> text_arg(const Matches& level, std::string_view id);
std::optional<int64_t> signed_arg(const Matches& level, std::string_view id);
std::optional<uint64_t> unsigned_arg(const Matches& level, std::string_view id);
std::optional<uint32_t> unsigned32_arg(const Matches& level, std::string_view id);
std::optional<int32_t> signed32_arg(const Matches& level, std::string_view id);
std::optional<bool> boolean_arg(const Matches& level, std::string_view id);

// The leaf level under a group's level and its subcommand name, or nothing.
const Matches* leaf_of(const Matches& group);

// Helper for std::visit over a command's alternatives.
template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace tovra::cli::commands
