#include "base/writer.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tovra {

Writer::Writer(int fd, Display display)
    : fd_(fd), buffer_(new char[kCapacity]), display_(display) {}
Writer::Writer(std::string* target, Display display)
    : target_(target), buffer_(new char[kCapacity]), display_(display) {}

Writer::~Writer() {
  flush();
  delete[] buffer_;
}

void Writer::write(std::string_view text) {
  if (text.empty()) return;  // an empty view may carry a null pointer, which memcpy must not get
  // Large pieces skip the buffer rather than being copied through it; so do the nearly full
  // blocks of a staging buffer in front of this one, when nothing else is waiting.
  if (text.size() >= kCapacity || (used_ == 0 && text.size() >= kCapacity / 2)) {
    drain();
    if (target_ != nullptr) {
      target_->append(text);
      return;
    }
    const char* next = text.data();
    size_t left = text.size();
    while (left > 0 && error_ == 0) {
      ssize_t written = ::write(fd_, next, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        break;
      }
      next += written;
      left -= static_cast<size_t>(written);
    }
    return;
  }
  if (kCapacity - used_ < text.size()) drain();
  std::memcpy(buffer_ + used_, text.data(), text.size());
  used_ += text.size();
}

void Writer::drain() {
  if (used_ == 0) return;
  if (target_ != nullptr) {
    target_->append(buffer_, used_);
    used_ = 0;
    return;
  }
  size_t sent = 0;
  while (sent < used_ && error_ == 0) {
    ssize_t written = ::write(fd_, buffer_ + sent, used_ - sent);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      break;
    }
    sent += static_cast<size_t>(written);
  }
  used_ = 0;
}

bool Writer::flush() {
  drain();
  return error_ == 0;
}

}  // namespace tovra
