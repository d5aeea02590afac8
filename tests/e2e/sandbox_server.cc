// Starting a tovra-sandbox child process for one test, and finding its port.
#include "sandbox_server.h"

namespace tovra::testing {

std::string tovra_sandbox_path() { return TOVRA_SANDBOX_PATH; }

namespace {

Process::Options process_options(SandboxServer::Options options) {
  std::vector<std::string> argv = {tovra_sandbox_path()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return {.argv = std::move(argv),
          .env = std::move(options.env),
          .capture_stdout = true,
          .capture_stderr = options.capture_stderr};
}

}  // namespace

SandboxServer::SandboxServer(Options options, std::chrono::milliseconds startup)
    : process_(process_options(std::move(options))) {
  // The rest of standard output is never read: the sandbox writes nothing more there.
  std::optional<std::string> line = process_.read_stdout_line(startup);
  if (!line || line->empty() || line->size() > 5 ||
      line->find_first_not_of("0123456789") != std::string::npos) {
    return;
  }
  port_ = std::stoi(*line);
}

}  // namespace tovra::testing
