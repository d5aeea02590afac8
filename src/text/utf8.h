// UTF-8 helpers shared by the client, the renderers and the command-line layer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tovra::text {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal invalid subsequence replaced by U+FFFD, as the WHATWG decoder and
// most libraries do it (one replacement per maximal subpart).
std::string replace_invalid_utf8(std::string_view bytes);
// Same, in place when nothing needs replacing (no copy for the common, valid case).
void replace_invalid_utf8(Bytes& bytes);

// The number of Unicode scalar values in valid UTF-8 text.
size_t count_characters(std::string_view text);

// The first `count` characters of valid UTF-8 text (all of it when shorter).
std::string_view first_characters(std::string_view text, size_t count);

}  // namespace tovra::text
