// UTF-8 helpers shared by the client, the renderers and the command-line layer.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The UTF-8 sequence at `p`, whose first byte is not ASCII (p < end): its length when it is well
// formed, otherwise, as a negative number, the length of its maximal subpart (the longest prefix
// that a well-formed sequence could start with, at least one byte). Inline: the JSON decoder
// checks every non-ASCII character of a string with it.
inline ptrdiff_t sequence_length(const unsigned char* p, const unsigned char* end) {
  unsigned char lead = *p;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range allowed for the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0)
      low = 0xA0;  // overlong
    else if (lead == 0xED)
      high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0)
      low = 0x90;  // overlong
    else if (lead == 0xF4)
      high = 0x8F;  // beyond U+10FFFF
  } else {
    return -1;  // a continuation byte, C0, C1 or F5 to FF
  }
  size_t available = static_cast<size_t>(end - p);
  if (available < 2 || p[1] < low || p[1] > high) return -1;
  for (size_t i = 2; i < length; ++i) {
    if (i >= available || p[i] < 0x80 || p[i] > 0xBF) return -static_cast<ptrdiff_t>(i);
  }
  return static_cast<ptrdiff_t>(length);
}

// One character of valid UTF-8 text: its scalar value and the bytes it takes.
struct Character {
  char32_t value;
  size_t length;
};
// The first, respectively the last, character of valid, non-empty UTF-8 text.
Character first_character(std::string_view text);
Character last_character(std::string_view text);

// The number of Unicode scalar values in valid UTF-8 text.
size_t count_characters(std::string_view text);

// The first `count` characters of valid UTF-8 text (all of it when shorter).
std::string_view first_characters(std::string_view text, size_t count);

}  // namespace tovra::text
