// A tovra-sandbox started for one test on a free loopback port, stopped by its own pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace tovra::testing {

// The path of the built tovra-sandbox.
std::string tovra_sandbox_path();

class SandboxServer {
 public:
  struct Options {
    std::vector<std::string> args = {"--port", "0", "--quiet"};
    // The sandbox's whole environment, nothing inherited.
    Variables env;
    bool capture_stderr = false;  // otherwise it goes to /dev/null
  };

  // Starts it and waits (at most `startup`) for the port on the first line of its output;
  // started() tells whether that worked.
  explicit SandboxServer(Options options,
                         std::chrono::milliseconds startup = std::chrono::seconds(10));

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  pid_t pid() const { return process_.pid(); }

  // Sends `signal` to the sandbox and waits at most `limit` for it to end; returns its exit
  // status, or nothing when it had to be killed (or ended by a signal).
  std::optional<int> stop(int signal, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return process_.stop(signal, limit);
  }

  // Everything written to standard error so far (with capture_stderr), read without waiting
  // longer than `limit` for more.
  std::string read_stderr(std::chrono::milliseconds limit = std::chrono::milliseconds(200)) {
    return process_.read_stderr(limit);
  }

 private:
  Process process_;
  int port_ = 0;
};

}  // namespace tovra::testing
