// Sorting and de-duplication of object members.
#include "json/internal/members.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "json/internal/keys.h"

namespace tovra::json::internal {

namespace {

// The first eight bytes of `key` (zeros after a shorter one) as a number that orders as the
// bytes do: most keys of an object differ there, so most comparisons are one of integers.
uint64_t key_prefix(std::string_view key) {
  const char* p = key.data();
  size_t size = key.size();
  uint64_t word = 0;
  if (size >= 8) {
    std::memcpy(&word, p, 8);
  } else if (size >= 4) {
    // Two overlapping loads: the bytes they share are the same bytes in the same places.
    uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + size - 4, 4);
    word = low | (uint64_t{high} << (8 * (size - 4)));
  } else {
    for (size_t i = 0; i < size; ++i) word |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  }
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

}  // namespace

size_t member_order(const Member* members, size_t count, uint8_t* order) {
  // Indices sorted with their keys' prefixes beside them: the members themselves do not move.
  struct Entry {
    uint64_t prefix;
    uint64_t index;
  };
  Entry entries[kSmallObject];
  for (size_t i = 0; i < count; ++i) entries[i] = {key_prefix(members[i].key), i};
  auto less = [members](const Entry& a, const Entry& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix
                                : key_less(members[a.index].key, members[b.index].key);
  };
  size_t sorted = 1;
  while (sorted < count && less(entries[sorted - 1], entries[sorted])) ++sorted;
  if (sorted >= count) {
    for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint8_t>(i);
    return count;
  }
  // A stable insertion sort: few members, often nearly in order.
  for (size_t i = sorted; i < count; ++i) {
    Entry moving = entries[i];
    size_t j = i;
    while (j > 0 && less(moving, entries[j - 1])) {
      entries[j] = entries[j - 1];
      --j;
    }
    entries[j] = moving;
  }
  // Equal keys are now adjacent in their original order: keep the last of each run.
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i + 1 < count && entries[i].prefix == entries[i + 1].prefix &&
        keys_equal(members[entries[i].index].key, members[entries[i + 1].index].key))
      continue;
    order[kept++] = static_cast<uint8_t>(entries[i].index);
  }
  return kept;
}

size_t sort_members(Member* members, size_t count) {
  if (count <= kSmallObject) {
    uint8_t order[kSmallObject];
    size_t kept = member_order(members, count, order);
    Member sorted[kSmallObject];
    for (size_t i = 0; i < kept; ++i) sorted[i] = members[order[i]];
    std::copy(sorted, sorted + kept, members);
    return kept;
  }
  size_t sorted = 1;
  while (sorted < count && key_less(members[sorted - 1].key, members[sorted].key)) ++sorted;
  if (sorted < count) {
    std::stable_sort(members, members + count,
                     [](const Member& a, const Member& b) { return key_less(a.key, b.key); });
  }
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i + 1 < count && keys_equal(members[i].key, members[i + 1].key)) continue;
    members[kept++] = members[i];
  }
  return kept;
}

}  // namespace tovra::json::internal
