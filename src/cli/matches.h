// The parse result: for each level from the top to the chosen leaf, the arguments that got a value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli/command_tree.h"

namespace tovra::cli {

enum class ValueSource : uint8_t { CommandLine, Environment, Default };

// Text and choice values are strings; signed integers (32- and 64-bit) are int64_t and unsigned
// ones uint64_t, always within their declared range; booleans and flags are bools (a flag that
// was given holds true, one that was not has no entry).
using ArgValue = std::variant<std::string, int64_t, uint64_t, bool>;

struct MatchedArg {
  const ArgSpec* definition;
  ArgValue value;
  ValueSource source;
};

namespace detail {
template <typename Row>
auto value_of_row() {
  constexpr const ArgSpec& declared = Row::declared;
  if constexpr (declared.kind == ArgKind::Flag) {
    return bool{};
  } else if constexpr (declared.type == ValueType::Text || declared.type == ValueType::Choice) {
    return std::optional<std::string>{};
  } else if constexpr (declared.type == ValueType::Boolean) {
    return std::optional<bool>{};
  } else if constexpr (declared.type == ValueType::Signed32) {
    return std::optional<int32_t>{};
  } else if constexpr (declared.type == ValueType::Unsigned32) {
    return std::optional<uint32_t>{};
  } else if constexpr (declared.type == ValueType::Signed64) {
    return std::optional<int64_t>{};
  } else {
    return std::optional<uint64_t>{};
  }
}
}  // namespace detail

// What reading the row `Row` (an ArgRow) gives: a value of the type its declaration names, or
// nothing when it got none; a flag is simply given or not.
template <typename Row>
using ValueOf = decltype(detail::value_of_row<Row>());

class Matches {
 public:
  explicit Matches(const CommandSpec& command) : command_(&command) {}

  const CommandSpec& command() const { return *command_; }
  // Whether this level is the one `declared` describes (the same row of the tree, not a name).
  bool is(const CommandSpec& declared) const { return command_ == &declared; }
  const std::vector<MatchedArg>& args() const { return args_; }
  // The chosen subcommand's level, or nullptr.
  const Matches* subcommand() const { return subcommand_.get(); }

  // The entry of the argument declared by `row` (compared by address), or nullptr.
  const MatchedArg* find(const ArgSpec& row) const;

  // The value of the argument declared by `row`, in the type its declaration gives it.
  template <typename Row>
  ValueOf<Row> value(Row row) const;

  // For the parser.
  void add(MatchedArg arg) { args_.push_back(std::move(arg)); }
  void set_subcommand(std::unique_ptr<Matches> level) { subcommand_ = std::move(level); }

 private:
  const CommandSpec* command_;
  std::vector<MatchedArg> args_;
  std::unique_ptr<Matches> subcommand_;
};

template <typename Row>
ValueOf<Row> Matches::value(Row row) const {
  constexpr const ArgSpec& declared = Row::declared;
  const MatchedArg* arg = find(row);
  if constexpr (declared.kind == ArgKind::Flag) {
    return arg != nullptr && std::holds_alternative<bool>(arg->value) && std::get<bool>(arg->value);
  } else {
    using Value = typename ValueOf<Row>::value_type;
    if (arg == nullptr) return std::nullopt;
    if constexpr (std::is_same_v<Value, std::string> || std::is_same_v<Value, bool>) {
      if (const Value* held = std::get_if<Value>(&arg->value)) return *held;
    } else {
      // The parser keeps every integer within its declared range: narrowing loses nothing.
      using Stored = std::conditional_t<std::is_signed_v<Value>, int64_t, uint64_t>;
      if (const Stored* held = std::get_if<Stored>(&arg->value)) return static_cast<Value>(*held);
    }
    return std::nullopt;
  }
}

}  // namespace tovra::cli
