// The decoder's scratch memory: the pieces of the containers still open, before each container
// moves to the arena in one exact-sized allocation when it closes.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/out_of_memory.h"

namespace tovra::json::internal {

// A growable array of trivially copyable pieces whose append stays inline: the decoder appends
// every value, and an out-of-line append takes its argument through memory, which costs the
// store-to-load forwarding of every copy. The items of a long list take megabytes: from 2 MiB
// on they live in a mapping of their own, offered transparent huge pages and grown in place or
// moved by the kernel (mremap) without copying; malloc's own mappings get 4 KiB pages, each a
// page fault.
template <typename T>
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (mapped_ != 0) {
      munmap(data_, mapped_);
    } else {
      std::free(data_);
    }
  }

  T& append() {
    if (size_ == capacity_) grow();
    return data_[size_++];
  }
  // Room for `count` more pieces, left uninitialised.
  T* extend(size_t count) {
    while (capacity_ - size_ < count) grow();
    T* at = data_ + size_;
    size_ += count;
    return at;
  }
  // Room for `count` more pieces at the end, which extend() then counts; left uninitialised.
  T* room(size_t count) {
    while (capacity_ - size_ < count) grow();
    return data_ + size_;
  }
  T* data() { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  void shrink(size_t size) { size_ = size; }

 private:
  static constexpr size_t kMapFrom = size_t{2} << 20;

  [[gnu::noinline]] void grow() {
    size_t capacity = capacity_ < 64 ? 64 : capacity_ * 2;
    if (capacity > SIZE_MAX / sizeof(T)) out_of_memory();
    size_t bytes = capacity * sizeof(T);
    void* grown = nullptr;
    if (mapped_ != 0) {
      grown = mremap(data_, mapped_, bytes, MREMAP_MAYMOVE);
      if (grown == MAP_FAILED) out_of_memory();
      mapped_ = bytes;
    } else if (bytes >= kMapFrom &&
               (grown = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                             -1, 0)) != MAP_FAILED) {
      madvise(grown, bytes, MADV_HUGEPAGE);  // advice only: failure changes nothing
      if (size_ > 0) std::memcpy(grown, data_, size_ * sizeof(T));
      std::free(data_);
      mapped_ = bytes;
    } else {
      grown = std::realloc(data_, bytes);
      if (grown == nullptr) out_of_memory();
    }
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t mapped_ = 0;  // the length of data_'s own mapping, 0 when it came from malloc
};

}  // namespace tovra::json::internal
