// Putting an object's members in key order, shared by the decoder and Document::object().
#pragma once

#include <cstddef>
#include <cstdint>

#include "json/value.h"

namespace tovra::json::internal {

// Objects of up to this many members are put in order by member_order(); larger ones by
// sort_members().
constexpr size_t kSmallObject = 32;

// For `members[0, count)` (count at most kSmallObject), the indices of the members to keep, in
// key order (byte order), of each repeated key the one that came last; returns how many.
// Already sorted, unique input (what most servers send) is recognised in one pass.
size_t member_order(const Member* members, size_t count, uint8_t* order);

// Sorts `members[0, count)` by key in byte order and keeps, of each repeated key, the member
// that came last; returns how many remain at the front.
size_t sort_members(Member* members, size_t count);

}  // namespace tovra::json::internal
