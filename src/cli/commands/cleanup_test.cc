// The cleanup confirmation: which answers confirm, and how much of standard input is read.
#include "cli/commands/cleanup.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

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

TEST(CleanupReadAnswerLine, AnEndlessLineIsCutAtTheLimit) {
  int fd = ::memfd_create("answer", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string long_line(kMaxAnswerBytes + 100, ' ');
  long_line += "oui\n";
  ASSERT_EQ(::write(fd, long_line.data(), long_line.size()),
            static_cast<ssize_t>(long_line.size()));
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  std::string line = read_answer_line(fd);
  EXPECT_EQ(line.size(), kMaxAnswerBytes);
  EXPECT_FALSE(confirms(line));
  ::close(fd);
}

}  // namespace
}  // namespace tovra::cli::commands
