// Memory that runs out ends the process with its prepared line and status 1, whichever
// allocation failed, and a writer's buffered output never goes out half-written.
#include "base/out_of_memory.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>

#include "base/bytes.h"
#include "base/writer.h"

namespace tovra {
namespace {

// More than any address space holds: every allocation of it fails at once. Read at run time,
// since clang refuses a constant this large as an array's size.
volatile size_t impossible_size = SIZE_MAX / 4;

// AddressSanitizer's allocator reports such a size as a fault of its own instead of failing it.
#ifdef TOVRA_SANITIZE
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

struct Ended {
  bool exited = false;
  int status = -1;
  std::string err;     // what reached standard error
  std::string output;  // what reached the pipe `body` was given
};

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// Runs `body` in a child process with the policy in place, its standard error into a pipe and
// a pipe of its own to write to; `body` never returns when memory runs out in it. What it
// writes is short: both pipes hold it until the child has ended.
Ended in_child(const std::function<void(int output_fd)>& body) {
  Ended ended;
  int error_pipe[2], output_pipe[2];
  if (::pipe(error_pipe) != 0) return ended;
  if (::pipe(output_pipe) != 0) return ended;
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(error_pipe[1], 2);
    set_out_of_memory_line("Erreur : plus de mémoire\n");
    end_process_when_memory_runs_out();
    body(output_pipe[1]);
    ::_exit(0);
  }
  ::close(error_pipe[1]);
  ::close(output_pipe[1]);
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    ended.exited = true;
    ended.status = WEXITSTATUS(status);
  }
  ended.err = read_all(error_pipe[0]);
  ended.output = read_all(output_pipe[0]);
  ::close(error_pipe[0]);
  ::close(output_pipe[0]);
  return ended;
}

TEST(MemoryPolicy, EndsTheProcessWithItsLineWhicheverAllocationFails) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer refuses the size as a fault";
  struct Case {
    const char* name;
    std::function<void(int)> body;
  } cases[] = {
      {"operator new",
       [](int) {
         char* volatile kept = new char[impossible_size];
         kept[0] = 'x';
       }},
      {"the nothrow operator new, which asks the same handler",
       [](int) {
         char* volatile kept = new (std::nothrow) char[impossible_size];
         if (kept == nullptr) ::_exit(2);
       }},
      {"a buffer grown with realloc",
       [](int) {
         Bytes bytes;
         bytes.reserve(impossible_size);
       }},
      {"what a writer holds stays unsent",
       [](int output) {
         Writer out(output);
         out.write("half an ans");
         Bytes bytes;
         bytes.reserve(impossible_size);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ended ended = in_child(c.body);
    ASSERT_TRUE(ended.exited);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, "Erreur : plus de mémoire\n");
    EXPECT_EQ(ended.output, "");
  }
}

TEST(MemoryPolicy, RoomThatIsOnlyWorthHavingIsGoneWithout) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer refuses the size as a fault";
  Ended ended = in_child([](int output) {
    Bytes bytes;
    if (bytes.try_reserve(impossible_size)) ::_exit(2);
    bytes.append("grows as it comes");
    Writer out(output);
    out.write(bytes.view());
  });
  ASSERT_TRUE(ended.exited);
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.err, "");
  EXPECT_EQ(ended.output, "grows as it comes");
}

}  // namespace
}  // namespace tovra
