// A growable byte buffer whose storage never moves when the buffer object moves.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/out_of_memory.h"

namespace tovra {

// Answer bodies can be hundreds of megabytes: unlike std::string or std::vector, growing this
// buffer never zero-fills, and views into it stay valid when the buffer is moved.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::string_view text) { append(text); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  Bytes(Bytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Bytes& operator=(Bytes&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~Bytes() { std::free(data_); }

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_, size_}; }

  // Makes room for at least `capacity` bytes in all; without the memory, the process ends
  // (base/out_of_memory.h).
  void reserve(size_t capacity) {
    if (!try_reserve(capacity)) out_of_memory();
  }
  // The same, for room that is only worth having: false, and the buffer as it was, when the
  // memory is not there.
  bool try_reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    if (capacity >= kHugeBuffer) advise_huge_pages();
    return true;
  }

  // Returns room for `count` more bytes at the end; commit() then counts what was written there.
  char* prepare(size_t count) {
    if (capacity_ - size_ < count) reserve(grow_to(size_ + count));
    return data_ + size_;
  }
  void commit(size_t count) { size_ += count; }

  void append(std::string_view text) {
    if (text.empty()) return;
    std::memcpy(prepare(text.size()), text.data(), text.size());
    size_ += text.size();
  }
  void push_back(char c) {
    *prepare(1) = c;
    ++size_;
  }
  void clear() { size_ = 0; }
  // Drops the first `count` bytes.
  void consume_front(size_t count) {
    if (count >= size_) {
      size_ = 0;
      return;
    }
    std::memmove(data_, data_ + count, size_ - count);
    size_ -= count;
  }

 private:
  // A buffer this large (an answer of many megabytes) gets transparent huge pages where the
  // kernel offers them: filling it then costs a few hundred page faults instead of tens of
  // thousands. malloc maps such buffers on their own, so the advice concerns them alone.
  static constexpr size_t kHugeBuffer = size_t{8} << 20;
  static constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  void advise_huge_pages() {
    uintptr_t begin = (reinterpret_cast<uintptr_t>(data_) + kHugePage - 1) & ~(kHugePage - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(data_) + capacity_) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }

  size_t grow_to(size_t needed) const {
    size_t next = capacity_ < 256 ? 256 : capacity_ + capacity_ / 2;
    return next < needed ? needed : next;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace tovra
