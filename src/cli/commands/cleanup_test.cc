// The cleanup confirmation: which answers confirm, and how much of standard input is read.
#include "cli/commands/cleanup.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace tovra::cli::commands {
namespace {

TEST(CleanupConfirms, OnlyOuiInAnyCaseWithWhiteSpaceAround) {
  struct Case {
    std::string_view line;
    bool confirmed;
  };
  const Case cases[] = {
      {"oui\n", true},
      {"oui", true},
      {"OUI\n", true},
      {"Oui\n", true},
      {"oUi\n", true},
      {"  oui  \n", true},
      {"\toui\r\n", true},
      {"oui\r", true},
      {"\v\foui\x0b", true},
      {"\xC2\xA0oui\xE3\x80\x80\n", true},      // U+00A0 before, U+3000 after
      {"\xE2\x80\xA8oui\xC2\x85", true},        // U+2028 and U+0085
      {"\xE1\x9A\x80oui\xE2\x80\x8A\n", true},  // U+1680 and U+200A
      {"", false},
      {"\n", false},
      {"   \n", false},
      {"o\n", false},
      {"y\n", false},
      {"yes\n", false},
      {"non\n", false},
      {"ouii\n", false},
      {"oui oui\n", false},
      {"ou i\n", false},
      {"\"oui\"\n", false},
      {"oui\xE2\x80\x8B\n", false},                       // U+200B is not White_Space
      {"ou\xC4\xB0\n", false},                            // U+0130 lower-cases to two characters
      {"\xEF\xBD\x8F\xEF\xBD\x95\xEF\xBD\x89\n", false},  // full-width letters
      {"oui\xFF\n", false},                               // invalid UTF-8 counts as empty
      {"\xC3oui\n", false},
      {std::string_view("oui\0", 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
    EXPECT_EQ(confirms(c.line), c.confirmed);
  }
}

// A pipe whose ends close with the test.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  void write(std::string_view text) const {
    ASSERT_EQ(::write(write_end, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string rest() {
    ::close(write_end);
    write_end = -1;
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(read_end, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<size_t>(got));
    return text;
  }
};

TEST(CleanupReadAnswerLine, StopsAtTheFirstNewlineOfAPipeLeftOpen) {
  Pipe pipe;
  pipe.write("oui\nsecond line\n");
  // The write end stays open: reading past the newline would wait forever.
  EXPECT_EQ(read_answer_line(pipe.read_end), "oui\n");
  EXPECT_EQ(pipe.rest(), "second line\n");
}

TEST(CleanupReadAnswerLine, EndOfInputErrorsAndClosedInput) {
  {
    Pipe pipe;
    pipe.write("no newline");
    ::close(pipe.write_end);
    pipe.write_end = -1;
    EXPECT_EQ(read_answer_line(pipe.read_end), "no newline");
  }
  {
    Pipe pipe;
    ::close(pipe.write_end);
    pipe.write_end = -1;
    EXPECT_EQ(read_answer_line(pipe.read_end), "");
  }
  // A descriptor that is not open reads as nothing.
  EXPECT_EQ(read_answer_line(-1), "");
  // A descriptor open for writing only fails to read.
  int null_fd = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(null_fd, 0);
  EXPECT_EQ(read_answer_line(null_fd), "");
  ::close(null_fd);
}

// A line is judged whole or not at all: past the limit it cancels, and it is still read to its
// newline, no further, so that the rest of the input starts after it.
TEST(CleanupReadAnswerLine, ALineLongerThanTheLimitCancelsAndIsReadToItsEnd) {
  const std::string next = "oui\n";  // what a second prompt reading the same input would see
  struct Case {
    std::string label;
    std::string line;
    bool kept;
    bool confirmed;
  };
  auto padded = [](std::string head, size_t bytes, std::string tail) {
    return head + std::string(bytes - head.size() - tail.size(), ' ') + tail;
  };
  const Case cases[] = {
      {"oui and blanks, exactly the limit", padded("oui", kMaxAnswerBytes, "\n"), true, true},
      {"oui and blanks, one byte over", padded("oui", kMaxAnswerBytes + 1, "\n"), false, false},
      {"oui, 70,000 blanks, non", "oui" + std::string(70000, ' ') + "non\n", false, false},
      {"70,000 blanks, then oui", std::string(70000, ' ') + "oui\n", false, false},
      {"200 KB of blanks around oui", padded(" oui", 200000, " \n"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int fd = ::memfd_create("answer", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string input = c.line + next;
    ASSERT_EQ(::write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    std::optional<std::string> line = read_answer_line(fd);
    EXPECT_EQ(line.has_value(), c.kept);
    if (line) {
      EXPECT_EQ(*line, c.line);
    }
    EXPECT_EQ(line && confirms(*line), c.confirmed);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(c.line.size()));
    ::close(fd);
  }
}

// Standard input may come non-blocking (the flag belongs to the open file, which another program
// sharing the terminal may have set): no answer yet is not the end of the input, and the answer
// typed a moment later is the one judged.
TEST(CleanupReadAnswerLine, WaitsForTheAnswerOnANonBlockingInput) {
  Pipe pipe;
  int flags = ::fcntl(pipe.read_end, F_GETFL);
  ASSERT_GE(flags, 0);
  ASSERT_EQ(::fcntl(pipe.read_end, F_SETFL, flags | O_NONBLOCK), 0);
  std::thread operator_types([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pipe.write("oui\n");
  });
  EXPECT_EQ(read_answer_line(pipe.read_end), "oui\n");
  operator_types.join();
}

// An over-long line that never ends before the input does still cancels.
TEST(CleanupReadAnswerLine, AnOverLongLineWithoutNewlineCancels) {
  Pipe pipe;
  const std::string line = "oui" + std::string(kMaxAnswerBytes, ' ');
  std::thread writer([&] {
    pipe.write(line);
    ::close(pipe.write_end);
    pipe.write_end = -1;
  });
  EXPECT_EQ(read_answer_line(pipe.read_end), std::nullopt);
  writer.join();
}

}  // namespace
}  // namespace tovra::cli::commands
