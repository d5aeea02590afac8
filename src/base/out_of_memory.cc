// One line and status 1 when memory runs out, written without asking for any.
#include "base/out_of_memory.h"

#include <unistd.h>

#include <cerrno>
#include <new>

#include "base/exit_status.h"

namespace tovra {
namespace {

// A program that never set a line of its own (a test, a tool) still says why it stopped.
std::string_view line_to_write = "out of memory\n";

}  // namespace

void set_out_of_memory_line(std::string_view line) { line_to_write = line; }

void out_of_memory() noexcept {
  std::string_view rest = line_to_write;
  while (!rest.empty()) {
    ssize_t written = ::write(2, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    rest.remove_prefix(static_cast<size_t>(written));
  }
  ::_exit(exit_code(ExitStatus::Failure));
}

void end_process_when_memory_runs_out() { std::set_new_handler(out_of_memory); }

}  // namespace tovra
