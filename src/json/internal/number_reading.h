// Number literals read eight digits at a time, and the literal kept as a number's written text.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "json/internal/value_bits.h"
#include "json/value.h"

namespace tovra::json::internal {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The count of ASCII digits that open the eight bytes at `p` (all readable), 0 to 8, and their
// value, found for all eight at once: a byte is a digit when its high nibble is 3 both before
// and after adding 6; carries between bytes start only at a byte that is not a digit, so they
// never change the verdict on the digits before it. The digits are then summed in pairs,
// fours and eights with three multiplications.
inline size_t leading_digits(const char* p, uint64_t& value) {
  constexpr uint64_t kNibbles = 0xF0F0F0F0F0F0F0F0ULL;
  constexpr uint64_t kZeros = 0x3030303030303030ULL;
  uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  uint64_t misfit =
      ((word & kNibbles) ^ kZeros) | (((word + 0x0606060606060606ULL) & kNibbles) ^ kZeros);
  uint64_t marks = ((misfit + 0x7F7F7F7F7F7F7F7FULL) | misfit) & 0x8080808080808080ULL;
  size_t count = marks == 0 ? 8 : static_cast<size_t>(std::countr_zero(marks)) / 8;
  if (count == 0) {
    value = 0;
    return 0;
  }
  // The digits' values, the first in the lowest byte, moved up so that the missing ones are
  // leading zeros.
  uint64_t digits = (word - kZeros) << (8 * (8 - count));
  digits = digits * 10 + (digits >> 8);
  digits = (((digits & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
            (((digits >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
           32;
  value = digits;
  return count;
}

// The first `length` (below 8) bytes at `p`, all eight of which are readable, in the bytes of
// a word from the lowest on: a number's text as ValueBits::keep_number_text() takes it.
inline uint64_t literal_word(const char* p, size_t length) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word & ((uint64_t{1} << (8 * length)) - 1);
}

// Keeps the literal [begin, end) that `number` was read from as its written text, when it is
// short and already that text: no exponent, no minus before a zero integer ("-0" is written
// "0"), and for a double a fraction that does not end in zero ("1.50" is written "1.5").
// `readable` bounds the bytes that may be loaded.
inline void keep_literal(Value& number, const char* begin, const char* end, const char* readable) {
  size_t length = static_cast<size_t>(end - begin);
  if (length > 7 || readable - begin < 8) return;
  bool point = false;
  for (const char* c = begin; c < end; ++c) {
    if (*c == 'e' || *c == 'E') return;
    point = point || *c == '.';
  }
  switch (number.kind()) {
    case Kind::Unsigned:
      if (*begin == '-') return;
      break;
    case Kind::Signed:
      break;
    case Kind::Double:
      if (!point || end[-1] == '0') return;
      break;
    default:
      return;
  }
  ValueBits::keep_number_text(number, literal_word(begin, length));
}

// Whether a decimal literal that std::from_chars found out of range is too large (rather than
// too small) for a double: the sign of the decimal exponent of its first significant digit.
bool overflows(const char* start, const char* end);

}  // namespace tovra::json::internal
