// The `cleanup` command: the server's data purge, after the operator's confirmation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/console.h"
#include "cli/commands/tree/cleanup_tree.h"

namespace tovra::cli::commands {

struct CleanupArgs {
  bool yes;
};

// The record of the `cleanup` level of a parse result.
std::optional<CleanupArgs> cleanup_args(const Matches& command);

// The longest answer line judged, its newline included. A longer line cancels: it is read to its
// end without being kept, so that memory stays bounded and what follows it on standard input
// (the next command of a script) does not start in the middle of it.
inline constexpr size_t kMaxAnswerBytes = 64 * 1024;

// One line from `fd`: the bytes up to and including the first newline, or up to the end of
// input or a read error; nothing when that line is longer than kMaxAnswerBytes. Reads one byte at
// a time so that nothing after the newline is consumed and a pipe left open after the line does
// not make it wait; a non-blocking `fd` is waited on like a blocking one.
std::optional<std::string> read_answer_line(int fd);

// Whether an answer line confirms: valid UTF-8 which, with its Unicode White_Space trimmed and
// fully lower-cased, is exactly "oui".
bool confirms(std::string_view line);

// Without --yes, asks on the error stream and reads the answer; anything but a confirmation
// writes "Annulé." and succeeds without a request. Then POSTs the purge and prints the answer.
Outcome run_cleanup(client::AdminClient& client, const CleanupArgs& args,
                    output::OutputFormat format, Console& console);

}  // namespace tovra::cli::commands
