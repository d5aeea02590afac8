// The statuses a tovra-ctl process ends with.
#pragma once

namespace tovra {

enum class ExitStatus : int {
  Success = 0,  // the command succeeded, or help or the version was asked for
  Failure = 1,  // the operation failed: its error was reported
  Usage = 2,    // a usage error, or a command's help shown because nothing was given
};

// The number handed to the operating system.
constexpr int exit_code(ExitStatus status) { return static_cast<int>(status); }

}  // namespace tovra
