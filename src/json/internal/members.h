// Putting an object's members in key order, shared by the decoder and Document::object().
#pragma once

#include <cstddef>

#include "json/value.h"

namespace tovra::json::internal {

// Sorts `members[0, count)` by key in byte order and keeps, of each repeated key, the member
// that came last; returns how many remain at the front. Already sorted, unique input (what most
// servers send) is recognised in one pass and left untouched.
size_t sort_members(Member* members, size_t count);

}  // namespace tovra::json::internal
