// Numbers whose digits are known (integers, and doubles that kept their decimal digits) written
// eight digits at a time in a register, and their lengths counted without writing them.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/internal/number_format.h"
#include "json/internal/value_bits.h"

namespace tovra::json::internal {

namespace {

// The number of decimal digits of `n`: log10 estimated from the bit width, then corrected.
size_t decimal_digits(uint64_t n) {
  static constexpr uint64_t kPowers[20] = {1ULL,
                                           10ULL,
                                           100ULL,
                                           1000ULL,
                                           10000ULL,
                                           100000ULL,
                                           1000000ULL,
                                           10000000ULL,
                                           100000000ULL,
                                           1000000000ULL,
                                           10000000000ULL,
                                           100000000000ULL,
                                           1000000000000ULL,
                                           10000000000000ULL,
                                           100000000000000ULL,
                                           1000000000000000ULL,
                                           10000000000000000ULL,
                                           100000000000000000ULL,
                                           1000000000000000000ULL,
                                           10000000000000000000ULL};
  n |= 1;
  size_t estimate =
      (static_cast<size_t>(std::bit_width(n)) * 1233) >> 12;  // 1233 / 4096 ~ log10(2)
  return estimate + 1 - (n < kPowers[estimate] ? 1 : 0);
}

}  // namespace

size_t number_length_digits(Value value) {
  switch (value.kind()) {
    case Kind::Unsigned:
      return decimal_digits(value.as_unsigned());
    case Kind::Signed:
      return 1 + decimal_digits(0 - static_cast<uint64_t>(value.as_signed()));
    case Kind::Double:
      if (ValueBits::has_decimal_digits(value) && ValueBits::decimal_digits(value) != 0) {
        // The layout of lay_out_digits(), counted.
        size_t count = decimal_digits(ValueBits::decimal_digits(value));
        int exponent = static_cast<int>(count) - 1 + ValueBits::decimal_scale(value);
        size_t sign = std::signbit(value.as_double()) ? 1 : 0;
        if (exponent >= 0 && exponent < 16) {
          size_t integer_digits = static_cast<size_t>(exponent) + 1;
          return sign + integer_digits + 1 + (count > integer_digits ? count - integer_digits : 1);
        }
        if (exponent < 0 && exponent >= -5)
          return sign + 2 + static_cast<size_t>(-exponent - 1) + count;
      }
      break;
    default:
      return 0;
  }
  char buffer[kMaxNumberLength];
  return format_number(value, buffer);
}

namespace {

// The eight decimal digits of n < 10^8 with leading zeros, as the values 0 to 9 of the bytes
// of a word, the most significant in the lowest byte: both halves of four digits at once,
// then their pairs, then their digits, each split by a multiplication within its lane.
inline uint64_t eight_digits(uint32_t n) {
  uint64_t halves = (n / 10000) | (uint64_t{n % 10000} << 32);
  uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;
  uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
  uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;
  return tens | ((pairs - tens * 10) << 8);
}

constexpr uint64_t kAsciiZeros = 0x3030303030303030ULL;
constexpr uint64_t kBelowSixteenDigits = 10000000000000000ULL;

// The digits of n < 10^8 as ASCII in the low bytes of a word, the first in the lowest byte,
// and their count.
inline uint64_t short_digits(uint32_t n, size_t& count) {
  uint64_t digits = eight_digits(n);
  // The leading zero digits are zero bytes: as many as the trailing zero bits count in eights.
  size_t zeros = digits == 0 ? 7 : static_cast<size_t>(std::countr_zero(digits)) / 8;
  count = 8 - zeros;
  return (digits >> (8 * zeros)) + (kAsciiZeros >> (8 * zeros));
}

// Stores the eight bytes of `word` at `out`, its lowest byte first.
inline void store_word(char* out, uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(out, &word, 8);
}

// Writes the digits of n < 10^16 at `out`, in whole words of eight bytes (up to 16 stored),
// and returns their count.
inline size_t write_digits(uint64_t n, char* out) {
  uint32_t high = static_cast<uint32_t>(n / 100000000);
  uint32_t low = static_cast<uint32_t>(n % 100000000);
  size_t count;
  if (high == 0) {
    store_word(out, short_digits(low, count));
    return count;
  }
  store_word(out, short_digits(high, count));
  store_word(out + count, eight_digits(low) + kAsciiZeros);
  return count + 8;
}

// A decimal kept from the text (digits, scale) of up to seven digits in fixed notation,
// "ddd.ddd" or "0.00ddd", the layouts of most decimals of an answer, laid out in a register:
// 0 when it has another.
inline size_t format_kept_decimal(bool negative, uint64_t digits, int scale, char* buffer) {
  if (scale >= 0 || digits >= 10000000) return 0;
  size_t count;
  uint64_t word = short_digits(static_cast<uint32_t>(digits), count);
  size_t fraction = static_cast<size_t>(-scale);
  char* out = buffer;
  *out = '-';
  out += negative ? 1 : 0;
  if (fraction >= count) {
    // "0.ddd", with up to four zeros after the point (1e-5 and up).
    size_t zeros = fraction - count;
    if (zeros > 4) return 0;
    std::memcpy(out, "0.000000", 8);
    store_word(out + 2 + zeros, word);
    return static_cast<size_t>(out - buffer) + 2 + zeros + count;
  }
  // The point goes in after the integer digits: eight bytes at most.
  size_t integer = count - fraction;
  uint64_t below = (uint64_t{1} << (8 * integer)) - 1;
  store_word(out, (word & below) | (uint64_t{'.'} << (8 * integer)) | ((word & ~below) << 8));
  return static_cast<size_t>(out - buffer) + count + 1;
}

}  // namespace

size_t format_number_digits(Value value, char* buffer) {
  static_assert(kMaxNumberLength >= 17, "the digit writers store whole 8-byte words");
  switch (value.kind()) {
    case Kind::Unsigned:
      if (value.as_unsigned() < kBelowSixteenDigits)
        return write_digits(value.as_unsigned(), buffer);
      return static_cast<size_t>(
          std::to_chars(buffer, buffer + kMaxNumberLength, value.as_unsigned()).ptr - buffer);
    case Kind::Signed:
      if (uint64_t magnitude = 0 - static_cast<uint64_t>(value.as_signed());
          magnitude < kBelowSixteenDigits) {
        buffer[0] = '-';
        return 1 + write_digits(magnitude, buffer + 1);
      }
      return static_cast<size_t>(
          std::to_chars(buffer, buffer + kMaxNumberLength, value.as_signed()).ptr - buffer);
    case Kind::Double:
      if (ValueBits::has_decimal_digits(value) && ValueBits::decimal_digits(value) != 0) {
        bool negative = std::signbit(value.as_double());
        if (size_t length = format_kept_decimal(negative, ValueBits::decimal_digits(value),
                                                ValueBits::decimal_scale(value), buffer);
            length != 0) {
          return length;
        }
        char digits[24];
        char* digits_end =
            std::to_chars(digits, digits + sizeof digits, ValueBits::decimal_digits(value)).ptr;
        size_t count = static_cast<size_t>(digits_end - digits);
        int exponent = static_cast<int>(count) - 1 + ValueBits::decimal_scale(value);
        return lay_out_digits(negative, digits, count, exponent, buffer);
      }
      return format_double(value.as_double(), buffer, !ValueBits::has_many_digits(value));
    default:
      return 0;
  }
}

}  // namespace tovra::json::internal
