// Doubles in the shortest text that reads back as the same value: a search among few decimal
// digits first, the general shortest digits of std::to_chars otherwise, laid out in fixed
// notation from 1e-5 up to below 1e16 and in exponent notation beyond.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "json/internal/number_format.h"
#include "json/internal/staged_writer.h"
#include "json/write.h"

namespace tovra::json {

namespace internal {

namespace {

// Decimals with few digits (prices, ratios, durations: most doubles in answers) are found
// without the general shortest-digits search: the smallest k for which some integer m below
// 2^50 gives m / 10^k == |value| exactly. Below 2^50, a valid m lies within 1/8 of
// |value| * 10^k, so rounding the product finds it whenever it exists, and it is unique; m and k
// are then exactly the shortest round-trip digits. Returns 0 when no such k exists.
size_t format_short_decimal(double value, char* buffer) {
  static constexpr double kPowers[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                       1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
  constexpr double kLimit = 1125899906842624.0;  // 2^50
  double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-5 && magnitude < kLimit)) return 0;
  for (size_t k = 0; k < std::size(kPowers); ++k) {
    double scaled = magnitude * kPowers[k];
    if (scaled >= kLimit) return 0;
    // Rounds to the nearest integer (scaled is below 2^51) without a call to the math library.
    double rounded = (scaled + 0x1p52) - 0x1p52;
    if (rounded / kPowers[k] != magnitude) continue;

    char digits[24];
    char* digits_end =
        std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(rounded)).ptr;
    size_t count = static_cast<size_t>(digits_end - digits);
    char* out = buffer;
    if (std::signbit(value)) *out++ = '-';
    if (k == 0) {
      std::memcpy(out, digits, count);
      out += count;
      *out++ = '.';
      *out++ = '0';
    } else if (count > k) {
      std::memcpy(out, digits, count - k);
      out += count - k;
      *out++ = '.';
      std::memcpy(out, digits + count - k, k);
      out += k;
    } else {
      *out++ = '0';
      *out++ = '.';
      for (size_t i = count; i < k; ++i) *out++ = '0';
      std::memcpy(out, digits, count);
      out += count;
    }
    return static_cast<size_t>(out - buffer);
  }
  return 0;
}

}  // namespace

// Lays out `count` significant digits whose first has the decimal exponent `exponent`: fixed
// notation from 1e-5 up to below 1e16 (with ".0" for integers), exponent notation beyond.
size_t lay_out_digits(bool negative, const char* digits, size_t count, int exponent, char* buffer) {
  char* out = buffer;
  if (negative) *out++ = '-';
  if (exponent >= -5 && exponent < 16) {
    if (exponent < 0) {
      // 0.000ddd
      *out++ = '0';
      *out++ = '.';
      for (int i = -1; i > exponent; --i) *out++ = '0';
      copy_exact(out, digits, count);
      out += count;
    } else {
      size_t integer_digits = static_cast<size_t>(exponent) + 1;
      if (count >= integer_digits) {
        copy_exact(out, digits, integer_digits);
        out += integer_digits;
      } else {
        copy_exact(out, digits, count);
        out += count;
        for (size_t i = count; i < integer_digits; ++i) *out++ = '0';
      }
      *out++ = '.';
      if (count > integer_digits) {
        copy_exact(out, digits + integer_digits, count - integer_digits);
        out += count - integer_digits;
      } else {
        *out++ = '0';
      }
    }
  } else {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      copy_exact(out, digits + 1, count - 1);
      out += count - 1;
    }
    *out++ = 'e';
    out = std::to_chars(out, buffer + kMaxNumberLength, exponent).ptr;
  }
  return static_cast<size_t>(out - buffer);
}

size_t format_double(double value, char* buffer, bool few_digits) {
  if (!std::isfinite(value)) {
    std::memcpy(buffer, "null", 4);
    return 4;
  }
  if (value == 0) {
    if (std::signbit(value)) {
      std::memcpy(buffer, "-0.0", 4);
      return 4;
    }
    std::memcpy(buffer, "0.0", 3);
    return 3;
  }
  if (few_digits) {
    if (size_t length = format_short_decimal(value, buffer); length != 0) return length;
  }
  // Scientific notation gives the shortest round-trip digits and the decimal exponent:
  // "-d.ddde+XX"; they are then laid out again.
  char scientific[kMaxNumberLength];
  char* end = std::to_chars(scientific, scientific + sizeof scientific, value,
                            std::chars_format::scientific)
                  .ptr;
  const char* p = scientific;
  bool negative = *p == '-';
  if (negative) ++p;
  char digits[20];
  size_t count = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  return lay_out_digits(negative, digits, count, exponent, buffer);
}

}  // namespace internal

std::string format_double(double value) {
  char buffer[internal::kMaxNumberLength];
  return std::string(buffer, internal::format_double(value, buffer));
}

}  // namespace tovra::json
