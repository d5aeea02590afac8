// Buffered output to a file descriptor or to a string, with the first write failure remembered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tovra {

// What reads a stream. A program or a file gets every byte as specified; on a terminal, text that
// came from the server is shown with its control characters made visible (text/terminal.h).
enum class Display : uint8_t { Raw, Terminal };

// One writer per stream. Writes are buffered and go out on flush() or when the buffer fills
// (64 KiB; the size of the pipe when the stream is a pipe that gets more than that);
// after the first failure (a closed pipe, a full disk) everything further is dropped and
// failed() tells the caller, who alone decides what that means for the run. A writer sends what
// it still holds when it goes; memory that runs out ends the process before that
// (base/out_of_memory.h), so half an answer never goes out as if it were one.
class Writer {
 public:
  // Writes to `fd` (not owned).
  explicit Writer(int fd, Display display = Display::Raw);
  // Appends to `*target` (tests, in-memory rendering).
  explicit Writer(std::string* target, Display display = Display::Raw);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  void write(std::string_view text);
  void put(char c) {
    if (used_ == capacity_) make_room();
    buffer_[used_++] = c;
  }
  // Sends everything buffered; returns false once any write has failed.
  bool flush();

  // The free end of the buffer, at least `count` bytes (at most 64 KiB), for a writer in front of
  // this one to write into in place (JSON's staging buffer): what it writes there counts only
  // once commit() says how much. The room stays valid until the next call of any other member.
  std::span<char> room(size_t count);
  // The first `count` bytes of the last room() are now part of the output.
  void commit(size_t count) { used_ += count; }

  bool failed() const { return error_ != 0; }
  // The errno of the first failed write, 0 when none failed.
  int error() const { return error_; }

  // Who reads what is written; the writer itself passes every byte on unchanged.
  Display display() const { return display_; }

 private:
  static constexpr size_t kCapacity = 1 << 16;
  void drain();
  void make_room();
  // Writes all of `data`, in pieces no larger than the pipe it goes to.
  void send(const char* data, size_t size);
  // On the first sign of a long output: a pipe is made as large as allowed, and the buffer too.
  void fit_pipe();

  int fd_ = -1;
  std::string* target_ = nullptr;
  char* buffer_;
  size_t capacity_ = kCapacity;
  size_t used_ = 0;
  size_t piece_ = 0;  // the size of the pipe written to; 0 for anything else
  bool pipe_checked_ = false;
  int error_ = 0;
  Display display_;
};

}  // namespace tovra
