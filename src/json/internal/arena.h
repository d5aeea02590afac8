// The block allocator behind a Document: memory that never moves and is freed all at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

#include "base/out_of_memory.h"
#include "json/internal/copy.h"

namespace tovra::json::internal {

// Hands out memory from blocks that are only released with the Arena, so every address it
// returns stays valid (and in place) for the Arena's whole life. Only trivially destructible
// data goes in: nothing is ever destroyed one piece at a time.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // `bytes` bytes aligned to `alignment` (a power of two no larger than alignof(max_align_t)).
  // Never null; a size of zero still returns a valid, unique-enough address.
  void* allocate(size_t bytes, size_t alignment) {
    uintptr_t at = (reinterpret_cast<uintptr_t>(next_) + (alignment - 1)) & ~(alignment - 1);
    if (next_ != nullptr && at <= reinterpret_cast<uintptr_t>(end_) &&
        bytes <= static_cast<size_t>(reinterpret_cast<uintptr_t>(end_) - at)) {
      next_ = reinterpret_cast<char*>(at + bytes);
      return reinterpret_cast<void*>(at);
    }
    return allocate_slow(bytes, alignment);
  }

  // Room for `count` objects of a trivially copyable type, left uninitialised.
  template <typename T>
  T* allocate_array(size_t count) {
    static_assert(std::is_trivially_destructible_v<T>);
    if (count > SIZE_MAX / sizeof(T)) out_of_memory();
    return static_cast<T*>(allocate(count * sizeof(T), alignof(T)));
  }

  // The free end of the current block (both null before the first block), where text whose
  // length is known only once it is written may be laid down in place; keep_written() then keeps
  // it, as the most recent allocation. Nothing may be allocated in between.
  char* free_begin() const { return next_; }
  char* free_end() const { return end_; }
  // Keeps the bytes from free_begin() up to `end` (at most free_end()).
  void keep_written(char* end) { next_ = end; }

  // A copy of `text` that lives as long as the Arena.
  std::string_view copy(std::string_view text) {
    if (text.empty()) return {};
    char* at = static_cast<char*>(allocate(text.size(), 1));
    copy_exact(at, text.data(), text.size());  // most strings are short: no call
    return {at, text.size()};
  }

  // Faults in the pages of the current block beyond what is allocated, `step` bytes from where
  // the last call stopped, so that the allocations to come find them ready: a fresh page is
  // zero-filled at its first touch, work best done while nothing else can be. Never more than
  // the block holds. Returns whether there were pages left to fault in.
  bool prefault(size_t step) {
    constexpr size_t kPage = 4096;
    if (next_ == nullptr) return false;
    char* begin = faulted_ > next_ && faulted_ <= end_ ? faulted_ : next_;
    char* end = static_cast<size_t>(end_ - begin) > step ? begin + step : end_;
    if (end <= begin) return false;
    for (char* page = begin; page < end; page += kPage) *static_cast<volatile char*>(page) = 0;
    faulted_ = end;
    return true;
  }

  // Bytes obtained from the system so far (blocks included whole), and in how many blocks.
  size_t reserved() const { return reserved_; }
  size_t blocks() const { return block_count_; }

 private:
  struct Block {
    Block* previous;
    size_t mapped;  // the length of its own memory mapping, 0 when it came from malloc
  };
  static constexpr size_t kFirstBlock = 1024;
  static constexpr size_t kLargestBlock = size_t{8} << 20;

  void* allocate_slow(size_t bytes, size_t alignment);
  // Returns the usable start of a new block of at least `usable` bytes; sets `usable` to what
  // the block really offers.
  char* new_block(size_t& usable);

  char* next_ = nullptr;
  char* end_ = nullptr;
  char* faulted_ = nullptr;  // how far prefault() went in the current block
  Block* blocks_ = nullptr;
  size_t next_block_ = kFirstBlock;
  size_t reserved_ = 0;
  size_t block_count_ = 0;
};

}  // namespace tovra::json::internal
