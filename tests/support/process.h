// Programs run as a user would run them: to their end with a chosen environment and standard
// streams, everything they write captured within a time bound (run); or in the background, as
// the servers and proxies of the tests, stopped by their own pid (Process).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovra::testing {

using Variables = std::vector<std::pair<std::string, std::string>>;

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
  FirstLineThenClose,  // a pipe whose reader goes away after the first line, as `| head -1`
  Discarded,           // a pipe read and counted, not kept (answers too large to hold twice)
};

enum class Stderr {
  Capture,   // a pipe read into RunResult::err
  Terminal,  // a pseudo-terminal in raw mode, read into err
  Closed,    // file descriptor 2 not open at all
};

struct RunOptions {
  // A path, or a name searched in this process's PATH; defaults to the built tovra-ctl.
  std::string program;
  std::vector<std::string> args;  // after the program name
  // The whole environment of the program: nothing is inherited, so that the developer's own
  // TOVRA_*, proxy or colour variables never leak into a test.
  Variables env;
  Stdin stdin_mode = Stdin::Empty;
  std::string stdin_data;
  Stdout stdout_mode = Stdout::Capture;
  Stderr stderr_mode = Stderr::Capture;
  std::optional<std::string> argv0;  // the name the program is started under
  std::string directory;             // where it starts; empty: here
  std::chrono::milliseconds timeout{20000};
  // The program's address space, in bytes (RLIMIT_AS), so that it runs out of memory at a known
  // point; it then runs without memcheck, and never writes a core.
  std::optional<uint64_t> address_space_limit;
  // False where valgrind would distort what is measured, or cannot start at all.
  bool memcheck = true;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;   // the signal that ended it, 0 when it exited
  bool timed_out = false;
  std::string out;  // for Stdout::Discarded: empty
  std::string err;
  uint64_t out_bytes = 0;  // what was read from standard output
  long max_rss_kb = 0;     // the program's own peak memory
};

// Starts the program, feeds its standard input, collects its output and waits for it; past the
// timeout it is killed by its own pid.
RunResult run(const RunOptions& options);

// The path of the built tovra-ctl.
std::string tovra_ctl_path();

// With TOVRA_E2E_VALGRIND naming valgrind in the tests' own environment, run() starts the built
// tovra-ctl (unless under another argv[0], under an address-space limit, or told not to) through
// this memcheck command line, any error or leak turning into exit status 99, with ten times the
// timeout; empty when the variable is unset.
std::vector<std::string> memcheck_command();

// A program running in the background for one test, stopped by its own pid when the object goes
// (and sent SIGTERM should the test process die first). Its standard input and, unless captured,
// its output go to /dev/null.
class Process {
 public:
  struct Options {
    std::vector<std::string> argv;  // argv[0] a path, or a name searched in this process's PATH
    Variables env;                  // its whole environment, nothing inherited
    bool capture_stdout = false;    // read with read_stdout_line()
    bool capture_stderr = false;    // read with read_stderr()
  };
  explicit Process(Options options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Whether it could be started.
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running();
  // Sends `signal` and waits at most `limit` for the end; returns the exit status, or nothing
  // when it had to be killed, was ended by a signal, or had already gone.
  std::optional<int> stop(int signal, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The next line of standard output (without its newline), waiting at most `limit` for it.
  std::optional<std::string> read_stdout_line(std::chrono::milliseconds limit);
  // Everything written to standard error so far, waiting no longer than `limit` for more.
  std::string read_stderr(std::chrono::milliseconds limit = std::chrono::milliseconds(200));

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

// A program that listens on the port it is told (`command` makes its argument list for a port):
// started on a free loopback port, again on another (three tries at most) when another program
// took that port first, and returned once the port accepts connections; nothing when it never
// came up.
struct Listening {
  std::unique_ptr<Process> process;
  uint16_t port = 0;
  std::string at() const { return "127.0.0.1:" + std::to_string(port); }
};
std::optional<Listening> start_listening(
    const std::function<std::vector<std::string>(uint16_t port)>& command, Variables env = {});

}  // namespace tovra::testing
