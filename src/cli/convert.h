// Conversion of argument values from their raw bytes to the typed values of the parse result.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "cli/command_tree.h"
#include "cli/matches.h"

namespace tovra::cli {

// Why a value was refused.
struct ConversionFailure {
  enum class Kind {
    ValueRequired,  // a choice or boolean given the empty text
    NotPossible,    // a choice or boolean outside its possible values
    InvalidUtf8,    // a text or integer value that is not valid UTF-8
    Unconvertible,  // an integer that does not parse or is out of range; see `reason`
  };
  Kind kind;
  std::string reason = {};
};

// The only accepted texts of a choice or boolean argument, in their order; empty for others.
std::span<const std::string_view> accepted_values(const ArgSpec& arg);

// Converts `raw` by the value type of `arg`: texts as they are, choices as the chosen text,
// booleans as bool, signed integers as int64_t and unsigned ones as uint64_t.
Expected<ArgValue, ConversionFailure> convert_value(const ArgSpec& arg, std::string_view raw);

}  // namespace tovra::cli
