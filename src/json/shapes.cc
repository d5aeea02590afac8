// Learning the key layout of an object, for the objects that follow it at the same depth.
#include "json/internal/shapes.h"

#include "json/internal/keys.h"
#include "json/internal/scan.h"

namespace tovra::json::internal {

// Keeps the keys in text order, sorts their indices without repeats, then, if the layout is
// expected, builds the text each member should start with. A cache slot can be learnt again, so
// slot and patterns may hold leftovers when expected is false.
void learn_shape(const Member* members, size_t count, Shape& shape) {
  shape.keys.resize(count);
  shape.order.resize(count);
  for (size_t i = 0; i < count; ++i) {
    shape.keys[i] = members[i].key;
    shape.order[i] = static_cast<uint32_t>(i);
  }
  // A stable insertion sort of the indices: few members, often in order already.
  for (size_t i = 1; i < count; ++i) {
    uint32_t moving = shape.order[i];
    size_t j = i;
    // Only a strictly smaller key moves ahead, so equal keys stay in text order for the next loop.
    while (j > 0 && key_less(shape.keys[moving], shape.keys[shape.order[j - 1]])) {
      shape.order[j] = shape.order[j - 1];
      --j;
    }
    shape.order[j] = moving;
  }
  size_t kept = 0;
  // Equal keys are now neighbours and each gives way to its successor, so the last member wins: b,
  // a, b sorts to 1, 0, 2 and leaves 1, 2.
  for (size_t i = 0; i < count; ++i) {
    if (i + 1 < count && keys_equal(shape.keys[shape.order[i]], shape.keys[shape.order[i + 1]]))
      continue;
    shape.order[kept++] = shape.order[i];
  }
  shape.order.resize(kept);
  shape.identity = kept == count;
  for (size_t i = 0; shape.identity && i < kept; ++i) shape.identity = shape.order[i] == i;

  shape.expected = kept == count;
  for (size_t i = 0; shape.expected && i < count; ++i) {
    std::string_view key = shape.keys[i];
    shape.expected =
        find_string_stop(key.data(), key.data() + key.size()) == key.data() + key.size();
  }
  shape.plain_keys = true;
  for (size_t i = 0; shape.plain_keys && i < count; ++i) {
    std::string_view key = shape.keys[i];
    shape.plain_keys =
        find_string_stop<true>(key.data(), key.data() + key.size()) == key.data() + key.size();
  }
  shape.slot.resize(count);
  shape.patterns.resize(count);
  if (shape.expected) {
    // The inverse of order: keys c, a, b give order 1, 2, 0 and slot 2, 0, 1.
    for (size_t i = 0; i < kept; ++i) shape.slot[shape.order[i]] = static_cast<uint32_t>(i);
    std::string text;
    for (size_t i = 0; i < count; ++i) {
      text.assign(i == 0 ? "\"" : ",\"");
      text.append(shape.keys[i]);
      text.append("\":");
      shape.patterns[i].set(text);
    }
  }
}

bool match_shape(const Member* members, size_t count, const Shape& shape) {
  if (shape.keys.size() != count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (!keys_equal(members[i].key, shape.keys[i])) return false;
  }
  return true;
}

// Looks for another layout that shares the first `read` keys and fits the text at p: after "a" of
// a, b, c, the layout a, c fits if `,"c":` follows. `from` must be an element of shapes_, since
// its index comes from its address.
const Shape* ShapeCache::continuation(const Shape& from, uint32_t read, const char* p,
                                      const char* end) {
  size_t from_index = static_cast<size_t>(&from - shapes_.data());
  for (uint32_t i = 0; i < shapes_.size(); ++i) {
    const Shape& other = shapes_[i];
    if (i == from_index || common_[from_index][i] < read || !other.expected) continue;
    // A shared prefix of `read` keys means other has at least that many, so patterns[read] exists
    // unless the object must close here.
    if (other.keys.size() == read ? p == end || *p != '}' : !other.patterns[read].matches(p, end))
      continue;
    current_ = i;
    return &other;
  }
  return nullptr;
}

const Shape& ShapeCache::find_or_learn(const Member* members, size_t count, Arena& arena) {
  for (uint32_t i = 0; i < shapes_.size(); ++i) {
    // Starts at the layout used last; with no layouts the loop is skipped, and so is the modulo by
    // zero.
    uint32_t at = (current_ + i) % static_cast<uint32_t>(shapes_.size());
    if (match_shape(members, count, shapes_[at])) {
      current_ = at;
      return shapes_[at];
    }
  }
  // Reserving all slots once keeps references to shapes valid as more are added.
  if (shapes_.empty()) shapes_.reserve(kSize);
  uint32_t at;
  if (shapes_.size() < kSize) {
    at = static_cast<uint32_t>(shapes_.size());
    shapes_.emplace_back();
  } else {
    at = oldest_;
    oldest_ = (oldest_ + 1) % kSize;
  }
  Shape& shape = shapes_[at];
  learn_shape(members, count, shape);
  for (uint32_t j = 0; j < shapes_.size(); ++j) {
    const Shape& other = shapes_[j];
    size_t common = 0;
    while (common < shape.keys.size() && common < other.keys.size() && common < kLargestShape &&
           keys_equal(shape.keys[common], other.keys[common])) {
      ++common;
    }
    // Both halves of the table are rewritten, as a reused slot leaves stale lengths in its row and
    // column.
    common_[at][j] = common_[j][at] = static_cast<uint8_t>(common);
  }
  // The key list of every object read in this layout from now on.
  std::string_view* sorted = arena.allocate_array<std::string_view>(shape.order.size());
  // A fresh array for each learning leaves the lists of earlier layouts untouched when their slot
  // is reused.
  for (size_t i = 0; i < shape.order.size(); ++i) sorted[i] = shape.keys[shape.order[i]];
  shape.sorted = sorted;
  current_ = at;
  return shape;
}

}  // namespace tovra::json::internal
