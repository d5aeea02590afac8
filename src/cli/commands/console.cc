// Shared pieces of the group handlers: printing an answer and reading parsed values.
#include "cli/commands/console.h"

#include <limits>

namespace tovra::cli::commands {

Outcome print_answer(const client::Answer& answer, output::OutputFormat format, Console& console) {
  if (!answer) return unexpected(answer.error());
  output::print_value(answer->root(), format, console.out);
  return Ok{};
}

std::optional<std::string> text_arg(const Matches& level, std::string_view id) {
  if (auto text = level.text(id)) return std::string(*text);
  return std::nullopt;
}

// Integers may be held in either signed or unsigned form; the readers accept both when the
// value fits.
std::optional<int64_t> signed_arg(const Matches& level, std::string_view id) {
  if (auto value = level.signed_integer(id)) return value;
  if (auto value = level.unsigned_integer(id);
      value && *value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(*value);
  }
  return std::nullopt;
}

std::optional<uint64_t> unsigned_arg(const Matches& level, std::string_view id) {
  if (auto value = level.unsigned_integer(id)) return value;
  if (auto value = level.signed_integer(id); value && *value >= 0) {
    return static_cast<uint64_t>(*value);
  }
  return std::nullopt;
}

std::optional<uint32_t> unsigned32_arg(const Matches& level, std::string_view id) {
  auto value = unsigned_arg(level, id);
  if (!value || *value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::optional<int32_t> signed32_arg(const Matches& level, std::string_view id) {
  auto value = signed_arg(level, id);
  if (!value || *value < std::numeric_limits<int32_t>::min() ||
      *value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*value);
}

std::optional<bool> boolean_arg(const Matches& level, std::string_view id) {
  return level.boolean(id);
}

const Matches* leaf_of(const Matches& group) { return group.subcommand(); }

}  // namespace tovra::cli::commands
