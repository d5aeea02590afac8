// The parse result: for each level from the top to the chosen leaf, the arguments that got a value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_spec.h"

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

class Matches {
 public:
  explicit Matches(const CommandSpec& command) : command_(&command) {}

  const CommandSpec& command() const { return *command_; }
  const std::vector<MatchedArg>& args() const { return args_; }
  // The chosen subcommand's level, or nullptr.
  const Matches* subcommand() const { return subcommand_.get(); }

  const MatchedArg* find(std::string_view id) const;
  // Typed accessors: nothing when the argument got no value (or has another type).
  std::optional<std::string_view> text(std::string_view id) const;
  std::optional<int64_t> signed_integer(std::string_view id) const;
  std::optional<uint64_t> unsigned_integer(std::string_view id) const;
  std::optional<bool> boolean(std::string_view id) const;
  bool flag(std::string_view id) const { return boolean(id).value_or(false); }

  // For the parser.
  void add(MatchedArg arg) { args_.push_back(std::move(arg)); }
  void set_subcommand(std::unique_ptr<Matches> level) { subcommand_ = std::move(level); }

 private:
  const CommandSpec* command_;
  std::vector<MatchedArg> args_;
  std::unique_ptr<Matches> subcommand_;
};

}  // namespace tovra::cli
