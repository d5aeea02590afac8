// Block management of the Arena.
#include "json/internal/arena.h"

#include <sys/mman.h>

#include <cstdlib>

#include "base/out_of_memory.h"

namespace tovra::json::internal {

namespace {
constexpr size_t kHeader = alignof(std::max_align_t) > 2 * sizeof(void*) ? alignof(std::max_align_t)
                                                                         : 2 * sizeof(void*);
// Blocks from this size on are mapped on their own, aligned to and in multiples of 2 MiB and
// offered to the kernel for transparent huge pages: a large answer's tree then costs a few
// hundred page faults instead of tens of thousands.
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

Arena::~Arena() {
  while (blocks_ != nullptr) {
    Block* previous = blocks_->previous;
    if (blocks_->mapped != 0) {
      munmap(blocks_, blocks_->mapped);
    } else {
      std::free(blocks_);
    }
    blocks_ = previous;
  }
}

char* Arena::new_block(size_t& usable) {
  if (usable > SIZE_MAX - kHeader - 2 * kHugePage) out_of_memory();
  size_t total = kHeader + usable;
  void* memory = nullptr;
  size_t mapped = 0;
  if (total >= kHugePage) {
    size_t length = (total + kHugePage - 1) & ~(kHugePage - 1);
    // Over-map by one huge page and trim, so that the block starts on a 2 MiB boundary.
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw != MAP_FAILED) {
      uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) & ~(kHugePage - 1);
      size_t head = start - reinterpret_cast<uintptr_t>(raw);
      if (head > 0) munmap(raw, head);
      if (kHugePage - head > 0) munmap(reinterpret_cast<char*>(start) + length, kHugePage - head);
      memory = reinterpret_cast<void*>(start);
      mapped = length;
      madvise(memory, length, MADV_HUGEPAGE);  // advice only: failure changes nothing
      usable = length - kHeader;
    }
  }
  if (memory == nullptr) {
    memory = std::malloc(total);
    if (memory == nullptr) out_of_memory();
  }
  Block* block = static_cast<Block*>(memory);
  block->previous = blocks_;
  block->mapped = mapped;
  blocks_ = block;
  reserved_ += mapped != 0 ? mapped : total;
  ++block_count_;
  return static_cast<char*>(memory) + kHeader;
}

void* Arena::allocate_slow(size_t bytes, size_t alignment) {
  // Blocks start at max_align_t alignment, so an aligned request fits at the block's start.
  if (bytes > kLargestBlock / 4) {
    // A large piece gets a block of its own, so that the current block's free tail is not
    // abandoned for it.
    size_t usable = bytes;
    return new_block(usable);
  }
  // Blocks grow geometrically, and are at least four times the piece, so that a block's
  // abandoned tail stays small against the memory in use.
  while (next_block_ < kLargestBlock && next_block_ < 4 * (bytes + kHeader)) next_block_ *= 2;
  size_t usable = next_block_ - kHeader;
  char* start = new_block(usable);
  end_ = start + usable;
  faulted_ = nullptr;  // of the block before
  if (next_block_ < kLargestBlock) next_block_ *= 2;
  uintptr_t at = (reinterpret_cast<uintptr_t>(start) + (alignment - 1)) & ~(alignment - 1);
  next_ = reinterpret_cast<char*>(at + bytes);
  return reinterpret_cast<void*>(at);
}

}  // namespace tovra::json::internal
