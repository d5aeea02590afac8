// The runner: what the tests rely on from it.
#include <gtest/gtest.h>

#include "support/process.h"

namespace tovra::testing {
namespace {

// The shell reads a single line, so "rest" stays unread on purpose: leftover input must not
// disturb the run.
TEST(Process, CapturesBothStreamsStatusAndStdinModes) {
  RunOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "read line; echo \"out:$line\"; echo err >&2; exit 3"};
  options.stdin_mode = Stdin::Data;
  options.stdin_data = "hello\nrest\n";
  RunResult result = run(options);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "out:hello\n");
  EXPECT_EQ(result.err, "err\n");
  EXPECT_FALSE(result.timed_out);
}

TEST(Process, EnvironmentIsExactlyTheGivenOne) {
  RunOptions options;
  options.program = "/usr/bin/env";
  // env prints its whole environment, so one variable inherited from the test process would add a
  // line and break the comparison.
  options.env = {{"ONLY", "this"}};
  EXPECT_EQ(run(options).out, "ONLY=this\n");
}

TEST(Process, KillsAProgramThatOutlivesItsTimeout) {
  RunOptions options;
  options.program = "/bin/sleep";
  options.args = {"30"};
  // 200 ms against a 30 s sleep: the program cannot end by itself first.
  options.timeout = std::chrono::milliseconds(200);
  RunResult result = run(options);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
}

}  // namespace
}  // namespace tovra::testing
