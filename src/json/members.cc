// Sorting and de-duplication of object members.
#include "json/internal/members.h"

#include <algorithm>

#include "json/internal/keys.h"

namespace tovra::json::internal {

size_t sort_members(Member* members, size_t count) {
  size_t sorted = 1;
  while (sorted < count && key_less(members[sorted - 1].key, members[sorted].key)) ++sorted;
  if (sorted >= count) return count;

  auto by_key = [](const Member& a, const Member& b) { return key_less(a.key, b.key); };
  if (count <= 32) {
    // Small objects: a stable insertion sort in place, without the temporary buffer that
    // std::stable_sort would allocate for every such object.
    for (size_t i = sorted; i < count; ++i) {
      Member moving = members[i];
      size_t j = i;
      while (j > 0 && key_less(moving.key, members[j - 1].key)) {
        members[j] = members[j - 1];
        --j;
      }
      members[j] = moving;
    }
  } else {
    std::stable_sort(members, members + count, by_key);
  }

  // Equal keys are now adjacent in their original order: keep the last of each run.
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i + 1 < count && keys_equal(members[i].key, members[i + 1].key)) continue;
    members[kept++] = members[i];
  }
  return kept;
}

}  // namespace tovra::json::internal
