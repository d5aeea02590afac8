// The usage-error messages: "error:" and the main message, added lines, tips, usage line, footer.
#pragma once

#include <span>
#include <string_view>

#include "cli/command_tree.h"
#include "cli/help.h"
#include "cli/styled_text.h"

namespace tovra::cli {

// Arguments of a level, in the order a message names them (its context usage line).
using ArgList = std::span<const ArgSpec* const>;

// Offending words and values are raw bytes as typed; they are shown with every invalid UTF-8
// sequence replaced by U+FFFD.

// "--{name}" names no option of `level`; `following` are the words after it, searched for a
// subcommand that has a similar option; `given` the arguments given before it.
StyledText unknown_long_error(const Level& level, std::string_view name,
                              std::span<const std::string_view> following, ArgList given);
// "-{character}" is not a short flag of `level`; `character` is one UTF-8 character.
StyledText unknown_short_error(const Level& level, std::string_view character);
// `word` names no subcommand of `level`.
StyledText unrecognized_subcommand_error(const Level& level, std::string_view word);
// `word` finds no positional argument left to fill at `level`.
StyledText unexpected_word_error(const Level& level, std::string_view word);
// `word`, after "--", names a subcommand of `level`.
StyledText subcommand_after_dashes_error(const Level& level, std::string_view word);
// `arg` got no value, or a choice or boolean got the empty text.
StyledText value_required_error(const Level& level, const ArgSpec& arg);
// `value` is not one of the possible values of `arg`.
StyledText invalid_value_error(const Level& level, const ArgSpec& arg, std::string_view value);
// `value` does not convert to the integer type of `arg`, for `reason`.
StyledText conversion_error(const Level& level, const ArgSpec& arg, std::string_view value,
                            std::string_view reason);
// A value was attached with "=" to the flag `arg`; `mentioned` ends with the flag.
StyledText unexpected_flag_value_error(const Level& level, const ArgSpec& arg,
                                       std::string_view value, ArgList mentioned);
// `arg` was given a second time.
StyledText repeated_argument_error(const Level& level, const ArgSpec& arg);
// `arg` and `other`, members of one one-of group, were both given, `arg` first.
StyledText conflict_error(const Level& level, const ArgSpec& arg, const ArgSpec& other,
                          ArgList mentioned);
// The required arguments `missing` got no value; `mentioned` are those that did, then `missing`.
StyledText missing_required_error(const Level& level, ArgList missing, ArgList mentioned);
// `level` requires a subcommand and got none.
StyledText missing_subcommand_error(const Level& level);
// A text or integer value is not valid UTF-8.
StyledText invalid_utf8_error(const Level& level);
// After "help", `word` names no subcommand of `reached`, the level reached so far.
StyledText unknown_help_topic_error(const Level& reached, std::string_view word);

}  // namespace tovra::cli
