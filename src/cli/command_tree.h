// The types of the command tree: one CommandSpec per level, one ArgSpec per argument.
//
// The tree itself is declared once, in cli/commands/tree/ (each group in its *_tree.h, the top
// level in top_tree.h), and walked by the parser, the help and usage texts, the usage errors,
// the shell completions and the man page. Everything is constexpr, so the tree costs nothing at
// start-up, and the program reads each parsed value through the row that declares it: a parse
// result holds the addresses of the declared rows and commands, and a named row (ArgRow) finds
// its place by its id when the program is compiled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tovra::cli {

enum class ArgKind : uint8_t {
  Option,      // --name VALUE or --name=VALUE
  Flag,        // --name, no value
  Positional,  // a bare word, in declaration order
};

enum class ValueType : uint8_t {
  Text,
  Choice,   // one of possible_values
  Boolean,  // "true" or "false"
  Signed32,
  Unsigned32,
  Signed64,
  Unsigned64,
};

inline constexpr std::string_view kBooleanValues[] = {"true", "false"};

// How help shows the value of an argument's environment variable.
enum class EnvValue : uint8_t {
  Shown,           // "[env: NAME=VALUE]"
  Hidden,          // "[env: NAME]" (the token)
  PasswordHidden,  // a URL's password as "***"
};

struct ArgSpec {
  std::string_view id;
  ArgKind kind = ArgKind::Option;
  std::string_view long_name = {};   // options and flags: the word after "--"
  std::string_view value_name = {};  // options and positionals: "TOKEN", "ID"
  ValueType type = ValueType::Text;
  bool required = false;
  bool repeatable = false;  // positionals only (the help subcommand's COMMAND)
  std::optional<std::string_view> default_value = {};
  std::string_view env = {};  // environment variable, empty when none
  std::span<const std::string_view> possible_values = {};
  std::string_view help = {};
  std::string_view group = {};  // one-of group: at most one member may be given
  EnvValue env_value = EnvValue::Shown;
  // A short name: only the built-in help ('h') and version ('V') flags have one.
  char short_name = 0;
};

// The id of a row as a template argument: the string literal itself, held whole in the type, so
// that a diagnostic about the row names the id that was asked for.
template <size_t Size>
struct RowId {
  char text[Size] = {};
  // Not explicit: the literal converts where a row is named (ArgRow<kUsersListArgs, "page">).
  consteval RowId(const char (&id)[Size]) {
    for (size_t i = 0; i < Size; ++i) text[i] = id[i];
  }
  constexpr std::string_view view() const { return {text, Size - 1}; }
};

// How many rows of `args` bear the id `id`.
constexpr size_t rows_with_id(std::span<const ArgSpec> args, std::string_view id) {
  size_t count = 0;
  for (const ArgSpec& row : args) count += row.id == id ? 1 : 0;
  return count;
}

// The place of the first row of `args` with the id `id`, or 0 when there is none.
constexpr size_t place_of_id(std::span<const ArgSpec> args, std::string_view id) {
  for (size_t place = 0; place < args.size(); ++place) {
    if (args[place].id == id) return place;
  }
  return 0;
}

// A named row of a declared argument list, found by its id when the program is compiled: the
// list's order binds nothing, so rows can be reordered freely, and reading a parsed value
// through the name (Matches::value) is checked by the compiler: an id that no row bears, or
// that two rows bear, does not compile, and the value's type follows the row.
template <const auto& Args, RowId Id>
struct ArgRow {
  static_assert(rows_with_id(Args, Id.view()) != 0, "no row of the list bears this id");
  static_assert(rows_with_id(Args, Id.view()) < 2, "more than one row of the list bears this id");
  static constexpr const ArgSpec& declared = Args[place_of_id(Args, Id.view())];
  constexpr operator const ArgSpec&() const { return declared; }
};

struct CommandSpec {
  std::string_view name;
  std::string_view about = {};
  std::span<const ArgSpec> args = {};
  // The declared ones, each its own object, so that a level of a parse result is one of them
  // and can be told by its address; "help" is added as a built-in.
  std::span<const CommandSpec* const> subcommands = {};
  // Every command with subcommands requires one and shows its help when given nothing.
  bool subcommand_required() const { return !subcommands.empty(); }
  bool help_when_empty() const { return !subcommands.empty(); }
};

}  // namespace tovra::cli
