// Block management of the Arena.
#include "json/arena.h"

#include <cstdlib>

namespace tovra::json {

namespace {
constexpr size_t kHeader = alignof(std::max_align_t) > sizeof(void*) ? alignof(std::max_align_t)
                                                                      : sizeof(void*);
}  // namespace

Arena::~Arena() {
  while (blocks_ != nullptr) {
    Block* previous = blocks_->previous;
    std::free(blocks_);
    blocks_ = previous;
  }
}

char* Arena::new_block(size_t usable) {
  if (usable > SIZE_MAX - kHeader) throw std::bad_alloc();
  void* memory = std::malloc(kHeader + usable);
  if (memory == nullptr) throw std::bad_alloc();
  Block* block = static_cast<Block*>(memory);
  block->previous = blocks_;
  blocks_ = block;
  reserved_ += kHeader + usable;
  return static_cast<char*>(memory) + kHeader;
}

void* Arena::allocate_slow(size_t bytes, size_t alignment) {
  // Blocks start at max_align_t alignment, so an aligned request fits at the block's start.
  if (bytes > next_block_ / 4) {
    // A large piece gets a block of its own, so that the current block's free tail is not
    // abandoned and no block wastes more than a quarter of itself.
    return new_block(bytes == 0 ? 1 : bytes);
  }
  char* start = new_block(next_block_);
  end_ = start + next_block_;
  if (next_block_ < kLargestBlock) next_block_ *= 2;
  uintptr_t at = (reinterpret_cast<uintptr_t>(start) + (alignment - 1)) & ~(alignment - 1);
  next_ = reinterpret_cast<char*>(at + bytes);
  return reinterpret_cast<void*>(at);
}

}  // namespace tovra::json
