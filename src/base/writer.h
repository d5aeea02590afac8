// Buffered output to a file descriptor or to a string, with the first write failure remembered.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovra {

// One writer per stream. Writes are buffered and go out on flush() or when the buffer fills;
// after the first failure (a closed pipe, a full disk) everything further is dropped and
// failed() tells the caller, who alone decides what that means for the run.
class Writer {
 public:
  // Writes to `fd` (not owned).
  explicit Writer(int fd);
  // Appends to `*target` (tests, in-memory rendering).
  explicit Writer(std::string* target);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  void write(std::string_view text);
  void put(char c) {
    if (used_ == kCapacity) drain();
    buffer_[used_++] = c;
  }
  // Sends everything buffered; returns false once any write has failed.
  bool flush();

  bool failed() const { return error_ != 0; }
  // The errno of the first failed write, 0 when none failed.
  int error() const { return error_; }

 private:
  static constexpr size_t kCapacity = 1 << 16;
  void drain();

  int fd_ = -1;
  std::string* target_ = nullptr;
  char* buffer_;
  size_t used_ = 0;
  int error_ = 0;
};

}  // namespace tovra
