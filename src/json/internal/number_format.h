// The text of a number Value as the writers give it: copied when the decoder kept it, written
// from its known digits otherwise, or searched for (doubles without kept digits).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "json/internal/copy.h"
#include "json/internal/value_bits.h"
#include "json/value.h"

namespace tovra::json::internal {

// Room enough for any number the writers produce (an integer or a formatted double).
inline constexpr size_t kMaxNumberLength = 32;

// format_double(double) of write.h into `buffer` (at least kMaxNumberLength bytes), without
// allocating; returns the length written. `few_digits` false skips the search among the
// decimals of few digits, for a double known to need 16 or 17.
size_t format_double(double value, char* buffer, bool few_digits = true);

// Lays out `count` significant digits whose first has the decimal exponent `exponent`: fixed
// notation from 1e-5 up to below 1e16 (with ".0" for integers), exponent notation beyond.
size_t lay_out_digits(bool negative, const char* digits, size_t count, int exponent, char* buffer);

// The work of format_number() and number_length() for numbers whose text was not kept: from
// the kept decimal digits of a double when it has them, without searching for them.
size_t format_number_digits(Value value, char* buffer);
size_t number_length_digits(Value value);

// The text of a number Value (Unsigned, Signed or Double) into `buffer` (kMaxNumberLength
// bytes, all of which may be written), as the writers give it. Most numbers of a large answer
// kept their text: copied in line.
inline size_t format_number(Value value, char* buffer) {
  uint64_t text = ValueBits::number_text(value);
  if (text == 0) {
    if (std::string_view kept = ValueBits::long_text(value); !kept.empty()) {
      size_t size = kept.size() < ValueBits::kLongestText ? kept.size() : ValueBits::kLongestText;
      copy_exact(buffer, kept.data(), size);
      return size;
    }
    return format_number_digits(value, buffer);
  }
  if constexpr (std::endian::native == std::endian::big) text = __builtin_bswap64(text);
  std::memcpy(buffer, &text, 8);
  return static_cast<size_t>(std::bit_width(ValueBits::number_text(value)) + 7) / 8;
}

// The length of format_number(value), computed without formatting where that is cheaper.
inline size_t number_length(Value value) {
  uint64_t text = ValueBits::number_text(value);
  if (text != 0) return static_cast<size_t>(std::bit_width(text) + 7) / 8;
  if (std::string_view kept = ValueBits::long_text(value); !kept.empty()) return kept.size();
  return number_length_digits(value);
}

}  // namespace tovra::json::internal
