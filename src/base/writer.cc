#include "base/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/out_of_memory.h"

namespace tovra {

namespace {

// The largest pipe an unprivileged process may ask for, 0 when that cannot be read.
size_t largest_pipe() {
  int fd = ::open("/proc/sys/fs/pipe-max-size", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[24];
  ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  long value = std::strtol(text, nullptr, 10);
  return value > 0 && value <= (1L << 30) ? static_cast<size_t>(value) : 0;
}

// The buffer comes from malloc, so that a larger one for a pipe can be asked for without the
// process ending when it is refused (operator new would end it, base/out_of_memory.h).
char* allocate_buffer(size_t size) {
  char* buffer = static_cast<char*>(std::malloc(size));
  if (buffer == nullptr) out_of_memory();
  return buffer;
}

}  // namespace

Writer::Writer(int fd, Display display)
    : fd_(fd), buffer_(allocate_buffer(kCapacity)), display_(display) {}
Writer::Writer(std::string* target, Display display)
    : target_(target),
      buffer_(allocate_buffer(kCapacity)),
      pipe_checked_(true),
      display_(display) {}

Writer::~Writer() {
  flush();
  std::free(buffer_);
}

void Writer::write(std::string_view text) {
  if (text.empty()) return;  // an empty view may carry a null pointer, which memcpy must not get
  // More than the buffer takes: the output is a long one.
  if (!pipe_checked_ && text.size() > capacity_ - used_) fit_pipe();
  // Large pieces skip the buffer rather than being copied through it; so do the nearly full
  // blocks of a staging buffer in front of this one, when nothing else is waiting. Not before
  // the output is known to be long: a short one stays in the buffer, and costs no system call
  // to find out what its stream is.
  if (pipe_checked_ && (text.size() >= capacity_ || (used_ == 0 && text.size() >= capacity_ / 2))) {
    drain();
    if (target_ != nullptr) {
      target_->append(text);
      return;
    }
    send(text.data(), text.size());
    return;
  }
  if (capacity_ - used_ < text.size()) drain();
  std::memcpy(buffer_ + used_, text.data(), text.size());
  used_ += text.size();
}

std::span<char> Writer::room(size_t count) {
  if (capacity_ - used_ < count) {
    // The buffer is full: the output is a long one, and a pipe may give a larger buffer.
    if (!pipe_checked_) fit_pipe();
    if (capacity_ - used_ < count) drain();
  }
  return {buffer_ + used_, capacity_ - used_};
}

void Writer::make_room() {
  if (!pipe_checked_) fit_pipe();
  if (used_ == capacity_) drain();
}

// Through a pipe of 64 KiB in writes of 64 KiB, the reader is woken and the writer waits at
// every block: a large answer piped into another program would take twice as long as one
// written to a file. A pipe as large as the system lets this process make it, filled in writes
// of its size, lets both sides run.
void Writer::fit_pipe() {
  pipe_checked_ = true;
  struct stat status;
  if (::fstat(fd_, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  int size = ::fcntl(fd_, F_GETPIPE_SZ);
  size_t wanted = largest_pipe();
  if (wanted > static_cast<size_t>(size > 0 ? size : 0)) {
    // Refused, when this user's share of pipe memory is used up: the pipe stays as it was.
    int got = ::fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(wanted));
    if (got > 0) size = got;
  }
  if (size <= 0) return;
  piece_ = static_cast<size_t>(size);
  if (piece_ > capacity_) {
    // Only faster: without the memory, the buffer stays as it is and sends in smaller writes.
    char* larger = static_cast<char*>(std::realloc(buffer_, piece_));
    if (larger == nullptr) return;
    buffer_ = larger;
    capacity_ = piece_;
  }
}

void Writer::send(const char* data, size_t size) {
  while (size > 0 && error_ == 0) {
    size_t piece = piece_ != 0 && size > piece_ ? piece_ : size;
    ssize_t written = ::write(fd_, data, piece);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      break;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void Writer::drain() {
  if (used_ == 0) return;
  if (target_ != nullptr) {
    target_->append(buffer_, used_);
  } else {
    send(buffer_, used_);
  }
  used_ = 0;
}

bool Writer::flush() {
  drain();
  return error_ == 0;
}

}  // namespace tovra
