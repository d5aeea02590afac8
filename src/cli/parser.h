// Reads the command line and the environment against the command tree: one outcome per run.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/environment.h"
#include "cli/command_spec.h"
#include "cli/matches.h"

namespace tovra::cli {

// Which standard streams are terminals (one input of the colour decision).
struct Terminals {
  bool stdout_is_terminal = false;
  bool stderr_is_terminal = false;
};

enum class Stream { Stdout, Stderr };

// A help text, a version line or a usage error, already styled for its stream, and the status
// the process ends with (0 for help and version asked for, 2 otherwise).
struct Exit {
  Stream stream;
  int status;
  std::string text;
};

using ParseOutcome = std::variant<Matches, Exit>;

// `args` are the process arguments as raw bytes, the program's own name first.
ParseOutcome parse(const CommandSpec& tree, const std::vector<std::string_view>& args,
                   const Environment& environment, Terminals terminals);

}  // namespace tovra::cli
