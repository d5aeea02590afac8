// The types of the command tree: one CommandSpec per level, one ArgSpec per argument.
//
// The tree itself is declared once, in cli/commands/ (each group in its *_tree.h, the top level
// beside the registry of groups), and walked by the parser, the help and usage texts, the usage
// errors, the shell completions and the man page. Everything is constexpr, so the tree costs
// nothing at start-up, and the program reads each parsed value through the row that declares
// it: rows are compared by address, never by their id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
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

// A named row of a declared argument list: the list and the row's place in it, carried by the
// type, so that reading a parsed value through the name (Matches::value) is checked when the
// program is compiled: a misspelt name does not compile, and the value's type follows the row.
template <const auto& Args, size_t Index>
struct ArgRow {
  static_assert(Index < std::size(Args), "no such row in the list");
  static constexpr const ArgSpec& declared = Args[Index];
  constexpr operator const ArgSpec&() const { return declared; }
};

struct CommandSpec {
  std::string_view name;
  std::string_view about = {};
  std::span<const ArgSpec> args = {};
  std::span<const CommandSpec> subcommands = {};  // declared ones; "help" is added as a built-in
  // Every command with subcommands requires one and shows its help when given nothing.
  bool subcommand_required() const { return !subcommands.empty(); }
  bool help_when_empty() const { return !subcommands.empty(); }
};

}  // namespace tovra::cli
