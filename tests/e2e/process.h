// Runs a program as a user would, with a chosen environment and standard input, and captures
// everything it writes, within a time bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovra::testing {

enum class Stdin {
  Empty,     // /dev/null: at its end at once
  Data,      // a pipe holding `stdin_data`, then closed
  OpenPipe,  // a pipe holding `stdin_data`, kept open until the program ends
  Closed,    // file descriptor 0 not open at all
};

enum class Stdout {
  Capture,     // a pipe read into RunResult::out
  BrokenPipe,  // a pipe whose reader is gone before the program starts: writes fail with EPIPE
  Full,        // /dev/full: writes fail with ENOSPC
  Closed,      // file descriptor 1 not open at all
  Terminal,    // a pseudo-terminal in raw mode (no newline translation), read into out
};

enum class Stderr {
  Capture,   // a pipe read into RunResult::err
  Terminal,  // a pseudo-terminal in raw mode, read into err
};

struct RunOptions {
  std::string program;            // defaults to the built tovra-ctl
  std::vector<std::string> args;  // after the program name
  // The whole environment of the program: nothing is inherited, so that the developer's own
  // TOVRA_*, proxy or colour variables never leak into a test.
  std::vector<std::pair<std::string, std::string>> env;
  Stdin stdin_mode = Stdin::Empty;
  std::string stdin_data;
  Stdout stdout_mode = Stdout::Capture;
  Stderr stderr_mode = Stderr::Capture;
  std::optional<std::string> argv0;  // the name the program is started under
  std::chrono::milliseconds timeout{20000};
  // The program's address space, in bytes (RLIMIT_AS), so that it runs out of memory at a known
  // point; it then runs without memcheck, and never writes a core.
  std::optional<uint64_t> address_space_limit;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;   // the signal that ended it, 0 when it exited
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Words and NAME=VALUE pairs laid out as the NULL-terminated arrays that execve takes, built
// before fork so that the child only has to pass them on.
class ExecArrays {
 public:
  ExecArrays(std::vector<std::string> words,
             const std::vector<std::pair<std::string, std::string>>& env);
  ExecArrays(const ExecArrays&) = delete;
  ExecArrays& operator=(const ExecArrays&) = delete;
  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<std::string> entries_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// Starts the program, feeds its standard input, collects its output and waits for it; past the
// timeout it is killed by its own pid.
RunResult run(const RunOptions& options);

// The path of the built tovra-ctl.
std::string tovra_ctl_path();

// With TOVRA_E2E_VALGRIND naming valgrind in the tests' own environment, run() starts the built
// tovra-ctl (unless under another argv[0]) through this memcheck command line, any error or leak
// turning into exit status 99, with ten times the timeout; empty when the variable is unset.
std::vector<std::string> memcheck_command();

}  // namespace tovra::testing
