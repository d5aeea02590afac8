// Writers on pipes: a long output makes the pipe as large as the system allows and gets through
// whole; a short one leaves the pipe as it was.
#include "base/writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <thread>

namespace tovra {
namespace {

// A pipe whose reading end a thread drains into `received` until the writer closes.
struct DrainedPipe {
  int fds[2] = {-1, -1};
  std::string received;
  std::thread reader;

  DrainedPipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    reader = std::thread([this] {
      char buffer[1 << 16];
      for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<size_t>(got));
      }
    });
  }
  // The received bytes, once the writing end is closed.
  const std::string& finish() {
    ::close(fds[1]);
    fds[1] = -1;
    reader.join();
    return received;
  }
  ~DrainedPipe() {
    if (fds[1] >= 0) ::close(fds[1]);
    if (reader.joinable()) reader.join();
    ::close(fds[0]);
  }
};

// What this process may make a pipe: pipe-max-size, unless the system refuses it (then the
// 64 KiB it starts with).
int allowed_pipe_size() {
  int max = 0;
  std::ifstream("/proc/sys/fs/pipe-max-size") >> max;
  int fds[2];
  if (max <= 0 || ::pipe(fds) != 0) return 65536;
  int got = ::fcntl(fds[1], F_SETPIPE_SZ, max);
  ::close(fds[0]);
  ::close(fds[1]);
  return got > 0 ? got : 65536;
}

std::string pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return text;
}

TEST(WriterOnAPipe, ALongOutputEnlargesThePipeAndArrivesWhole) {
  struct Case {
    std::string label;
    size_t piece;  // the size of each write() call made on the Writer
  };
  const Case cases[] = {
      {"whole blocks of a staging buffer", 1 << 16},
      {"blocks of a staging buffer that stopped short", 61660},
      {"small pieces", 100},
      {"one piece larger than any pipe", 5 << 20},
  };
  const std::string text = pattern(5 << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DrainedPipe pipe;
    ASSERT_GE(pipe.fds[1], 0);
    {
      Writer writer(pipe.fds[1]);
      for (size_t at = 0; at < text.size(); at += c.piece) {
        writer.write(std::string_view(text).substr(at, c.piece));
      }
      writer.put('!');
      EXPECT_TRUE(writer.flush());
      EXPECT_EQ(::fcntl(pipe.fds[1], F_GETPIPE_SZ), allowed_pipe_size());
    }
    EXPECT_EQ(pipe.finish(), text + "!");
  }
}

// A writer in front of this one writes in place, into room() of the buffer: what it commits
// arrives once and in order, on every kind of stream, also when the buffer grows for a pipe
// between two rooms; what it wrote there without committing never arrives.
TEST(WriterRoom, CommittedBytesArriveOnceAndUncommittedNever) {
  enum class Stream { Pipe, File, String };
  struct Case {
    std::string label;
    Stream stream;
    size_t piece;  // the room asked for each time, filled but for its last byte
  };
  const Case cases[] = {
      {"a pipe, rooms of records", Stream::Pipe, 4096},
      {"a pipe, whole blocks", Stream::Pipe, 1 << 16},
      {"a pipe, small rooms", Stream::Pipe, 100},
      {"a file", Stream::File, 4096},
      {"a string", Stream::String, 61660},
  };
  const std::string text = pattern(3 << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DrainedPipe pipe;
    int fd = c.stream == Stream::Pipe   ? pipe.fds[1]
             : c.stream == Stream::File ? ::memfd_create("writer", MFD_CLOEXEC)
                                        : -1;
    std::string target;
    {
      std::unique_ptr<Writer> writer = c.stream == Stream::String
                                           ? std::make_unique<Writer>(&target)
                                           : std::make_unique<Writer>(fd);
      for (size_t at = 0; at < text.size();) {
        std::span<char> room = writer->room(c.piece);
        ASSERT_GE(room.size(), c.piece);
        size_t count = std::min(c.piece - 1, text.size() - at);
        std::memcpy(room.data(), text.data() + at, count);
        std::memset(room.data() + count, '#', room.size() - count);  // never committed
        writer->commit(count);
        at += count;
        if (at % 7 == 0) writer->put('\n');  // a piece of its own between two rooms
      }
      EXPECT_TRUE(writer->flush());
      if (c.stream == Stream::Pipe) {
        EXPECT_EQ(::fcntl(fd, F_GETPIPE_SZ), allowed_pipe_size());
      }
    }
    std::string received;
    if (c.stream == Stream::Pipe) {
      received = pipe.finish();
    } else if (c.stream == Stream::File) {
      received.resize(2 * text.size());
      ssize_t got = ::pread(fd, received.data(), received.size(), 0);
      received.resize(got > 0 ? static_cast<size_t>(got) : 0);
      ::close(fd);
    } else {
      received = target;
    }
    EXPECT_EQ(received.find('#'), std::string::npos);
    received.erase(std::remove(received.begin(), received.end(), '\n'), received.end());
    EXPECT_EQ(received.size(), text.size());
    EXPECT_TRUE(received == text);
  }
}

TEST(WriterOnAPipe, AShortOutputLeavesThePipeAlone) {
  DrainedPipe pipe;
  ASSERT_GE(pipe.fds[1], 0);
  int before = ::fcntl(pipe.fds[1], F_GETPIPE_SZ);
  {
    Writer writer(pipe.fds[1]);
    writer.write(pattern(60000));
    EXPECT_TRUE(writer.flush());
  }
  EXPECT_EQ(::fcntl(pipe.fds[1], F_GETPIPE_SZ), before);
  EXPECT_EQ(pipe.finish(), pattern(60000));
}

// A file or a string is written whole, whatever its size: resizing is for pipes alone.
TEST(WriterOnAPipe, FilesAndStringsAreNotPipes) {
  const std::string text = pattern(3 << 20);
  int fd = ::memfd_create("writer", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    Writer writer(fd);
    writer.write(text);
    EXPECT_TRUE(writer.flush());
  }
  std::string back(text.size(), '\0');
  EXPECT_EQ(::pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(text.size()));
  EXPECT_EQ(back, text);
  ::close(fd);

  std::string target;
  {
    Writer writer(&target);
    for (size_t at = 0; at < text.size(); at += 1000) writer.write(text.substr(at, 1000));
  }
  EXPECT_EQ(target, text);
}

}  // namespace
}  // namespace tovra
