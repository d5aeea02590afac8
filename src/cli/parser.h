// Reads the command line and the environment against the command tree: one outcome per run.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/environment.h"
#include "base/exit_status.h"
#include "cli/command_tree.h"
#include "cli/matches.h"
#include "cli/styled_text.h"

namespace tovra::cli {

// A help text, a version line or a usage error, already styled for its stream, and the status
// the process ends with (Success for help and version asked for, Usage otherwise).
struct Exit {
  Stream stream;
  ExitStatus status;
  std::string text;
};

using ParseOutcome = std::variant<Matches, Exit>;

// Reads `args`, the process arguments as raw bytes with the program's own name first, and the
// environment against `tree`. Returns the parse result, or the text to write with its stream and
// status: help or version asked for (standard output, Success), help because nothing was given
// or a usage error (standard error, Usage). Colour follows the receiving stream (`terminals`,
// NO_COLOR, CLICOLOR_FORCE, CLICOLOR, TERM, CI). Nothing is read or written outside the arguments.
// A required argument of `supplied` that gets no value is not missing: the caller has one for it
// from elsewhere (the token from its file), which the parse result then leaves out.
ParseOutcome parse(const CommandSpec& tree, const std::vector<std::string_view>& args,
                   const Environment& environment, Terminals terminals,
                   std::span<const ArgSpec* const> supplied = {});

}  // namespace tovra::cli
