// Learning the key layout of an object, for the objects that follow it at the same depth.
#include "json/internal/shapes.h"

#include "json/internal/keys.h"
#include "json/internal/scan.h"

namespace tovra::json::internal {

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
    while (j > 0 && key_less(shape.keys[moving], shape.keys[shape.order[j - 1]])) {
      shape.order[j] = shape.order[j - 1];
      --j;
    }
    shape.order[j] = moving;
  }
  size_t kept = 0;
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
  shape.slot.resize(count);
  shape.patterns.resize(count);
  if (shape.expected) {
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

}  // namespace tovra::json::internal
