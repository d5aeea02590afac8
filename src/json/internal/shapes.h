// Record shapes: the key layout of the last object closed at one depth, against which the next
// object at that depth is read. The records of an array repeat one layout, so each key is
// compared with the one expected there instead of being scanned, and each member is stored
// straight at its place in key order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/internal/arena.h"
#include "json/value.h"

namespace tovra::json::internal {

// The exact text expected before a member's value, compared 32 bytes at a time.
struct KeyPattern {
  alignas(16) char bytes[32];
  uint32_t mask = 0;  // one bit per byte of `bytes` that counts
  uint32_t length = 0;
  std::string text;  // the whole text, for patterns longer than 32 bytes

  void set(std::string_view pattern) {
    text.assign(pattern);
    length = static_cast<uint32_t>(pattern.size());
    std::memset(bytes, 0, sizeof bytes);
    size_t kept = pattern.size() < sizeof bytes ? pattern.size() : sizeof bytes;
    std::memcpy(bytes, pattern.data(), kept);
    mask = kept == 32 ? 0xFFFFFFFFu : (1u << kept) - 1;
  }

  // Whether [p, end) starts with the pattern and has at least one byte after it.
  bool matches(const char* p, const char* end) const {
    if (static_cast<size_t>(end - p) <= length) return false;
#if defined(__SSE2__)
    if (length <= 32 && end - p >= 32) {
      __m128i low = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                   _mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
      __m128i high = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                                    _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16)));
      uint32_t equal = static_cast<uint32_t>(_mm_movemask_epi8(low)) |
                       (static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16);
      return (equal & mask) == mask;
    }
#endif
    return std::memcmp(p, text.data(), length) == 0;
  }
};

// The key layout of the last object closed at one depth: its keys in the order they came, and
// which members it keeps in which order. The objects read against it share the shape's key
// views, so that later comparisons of two of them meet the same pointer.
struct Shape {
  std::vector<std::string_view> keys;
  std::vector<uint32_t> order;  // the members kept, in key order, as indices into `keys`
  std::vector<uint32_t> slot;   // for each key, its place in key order (when `expected`)
  const std::string_view* sorted = nullptr;  // the keys kept, in key order, in the arena
  // For each key, the text that leads to its value in compact text: `"key":`, with the comma
  // before it for all but the first.
  std::vector<KeyPattern> patterns;
  bool identity = false;  // already sorted, without repeated keys
  // Unique keys, none of which needs escaping: the text of each key is then its own raw form,
  // so a later object has the same key exactly when the same bytes stand between the quotes.
  bool expected = false;
  // Keys that need no escaping and are ASCII only, which the objects read in this layout say.
  bool plain_keys = false;
};

// Objects larger than this are sorted in place, unshared: large objects are rarely repeated.
constexpr size_t kLargestShape = 64;

// Learns the layout of `members[0, count)`: byte order of the keys, the later of equal keys.
void learn_shape(const Member* members, size_t count, Shape& shape);

// Whether `members[0, count)` has exactly the keys of `shape`, in its order.
bool match_shape(const Member* members, size_t count, const Shape& shape);

// The layouts last seen at one depth. The records of a list often alternate between a few: an
// optional member present in some, a nested object whose layout depends on the record's kind.
// The next object is read against the one that served last; where the text leaves it, another
// layout that agrees with what was read so far may take over.
class ShapeCache {
 public:
  static constexpr size_t kSize = 8;

  // The layout to read the next object against, or nullptr.
  const Shape* first() const {
    return shapes_.empty() || !shapes_[current_].expected ? nullptr : &shapes_[current_];
  }
  // Another layout whose first `read` keys are those of `from`, and whose member `read` (or
  // closing brace, when it has `read` members) is what the text at `p` holds; it becomes the
  // one to try first. nullptr when there is none.
  const Shape* continuation(const Shape& from, uint32_t read, const char* p, const char* end);
  // The layout of `members[0, count)`, learnt when it is not among those kept (in place of the
  // oldest); it becomes the one to try first. Its sorted key list goes to `arena`.
  const Shape& find_or_learn(const Member* members, size_t count, Arena& arena);

 private:
  std::vector<Shape> shapes_;  // at most kSize, never moved once made: frames point into it
  // How many keys, in the order they come, two layouts have in common from their first.
  uint8_t common_[kSize][kSize] = {};
  uint32_t current_ = 0;
  uint32_t oldest_ = 0;
};

}  // namespace tovra::json::internal
