// Number literals: integers in 64 bits, doubles by Clinger's fast path or std::from_chars.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "json/internal/decoder.h"
#include "json/internal/number_reading.h"
#include "json/internal/value_bits.h"

namespace tovra::json::internal {

bool overflows(const char* start, const char* end) {
  const char* p = start;
  if (*p == '-') ++p;
  int64_t lead = -1;  // decimal exponent of the first non-zero digit, before the exponent part
  int64_t integer_digits = 0;
  bool seen_point = false;
  bool found = false;
  int64_t position = 0;  // digits passed so far
  for (; p < end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      seen_point = true;
      continue;
    }
    if (!seen_point) ++integer_digits;
    if (!found && *p != '0') {
      found = true;
      lead = position;
    }
    ++position;
  }
  if (!found) return false;
  int64_t exponent = 0;
  if (p < end) {
    ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    for (; p < end; ++p) {
      if (exponent < (int64_t{1} << 40)) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  return integer_digits - 1 - lead + exponent > 0;
}

namespace {

__extension__ typedef unsigned __int128 Wide;

struct WidePowers {
  Wide of[22];
};
constexpr WidePowers make_wide_powers() {
  WidePowers powers{};
  powers.of[0] = 1;
  for (int i = 1; i < 22; ++i) powers.of[i] = powers.of[i - 1] * 10;
  return powers;
}
constexpr WidePowers kWidePowers = make_wide_powers();  // 10^0 to 10^21

// Whether the decimal `digits` times 10^-`places` (two digits or more, the last not zero, up to
// seventeen) is the text the shortest-digits writer gives for `magnitude`, the positive double
// it reads as: no decimal of fewer digits reads as that double, and of the decimals of its own
// length it is the nearest to the double's exact value (which is what the writer picks where
// several read back). Decided exactly in 128-bit integers, everything scaled by 10^places and
// 2^(s + 1), where the double is m times 2^-s: the double stands at 2m times 10^places, the reals
// that read as it between (2m - 1) and (2m + 1) times 10^places (both ends taken as reading as
// it, to be safe), and a decimal X times 10^-places at X times 2^(s + 1). Outside what the
// products hold (doubles from 1e-5 to 1e16 fit), and at a power of two, whose lower neighbour is
// nearer than its upper one, it says no: the writer then finds the digits itself.
bool nearest_of_shortest_length(double magnitude, uint64_t digits, int places) {
  uint64_t bits = std::bit_cast<uint64_t>(magnitude);
  int biased = static_cast<int>(bits >> 52);
  uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  int s = 1075 - biased;
  if (biased == 0 || biased == 0x7FF || s < 1 || s > 69 || m == uint64_t{1} << 52 || places < 1 ||
      places > 21 || digits < 10 || digits >= 100000000000000000 || digits % 10 == 0) {
    return false;
  }
  const Wide power = kWidePowers.of[places];
  const Wide center = Wide{2 * m} * power;
  const Wide lower = center - power;
  const Wide upper = center + power;
  auto at = [s](uint64_t decimal) { return Wide{decimal} << (s + 1); };
  // Nearer than half a unit of its last digit (a tie is left to the writer).
  Wide here = at(digits);
  Wide distance = here > center ? here - center : center - here;
  if (distance >= Wide{1} << s) return false;
  // The reals that read as the double form one interval, which holds the literal: a decimal of
  // fewer digits in it would put one of the literal's two neighbours with one digit less (its
  // last digit dropped, or that plus one in the digit before) in it too, a power of ten between
  // them included.
  uint64_t below = digits / 10 * 10;
  for (uint64_t shorter : {below, below + 10}) {
    Wide x = at(shorter);
    if (x >= lower && x <= upper) return false;
  }
  return true;
}

}  // namespace

bool Decoder::read_number(Value& out) {
  // A local cursor: the stores of the values may alias p_, which would then be written back at
  // every digit.
  const char* p = p_;
  const char* const end = end_;
  const char* start = p;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
    if (p == end) return fail_at_end("EOF while parsing a value");
  }
  if (!is_digit(*p)) return fail("invalid number", p);

  uint64_t magnitude = 0;
  bool fits = true;
  size_t integer_digits = 1;
  if (*p == '0') {
    ++p;
    if (p < end && is_digit(*p)) return fail("invalid number", p);
  } else {
    const char* digits = p;
    // Most integers have fewer than eight digits: read at once when the bytes are there.
    if (end - p >= 8) {
      uint64_t value;
      if (size_t count = leading_digits(p, value); count < 8) {
        magnitude = value;
        p += count;
      }
    }
    while (p < end && is_digit(*p)) {
      magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
      ++p;
    }
    // Up to 19 digits always fit in 64 bits; 20 may; more never do.
    integer_digits = static_cast<size_t>(p - digits);
    if (integer_digits == 20) {
      magnitude = 0;
      for (const char* d = digits; d < p && fits; ++d) {
        fits = !__builtin_mul_overflow(magnitude, 10, &magnitude) &&
               !__builtin_add_overflow(magnitude, static_cast<uint64_t>(*d - '0'), &magnitude);
      }
    } else if (integer_digits > 20) {
      fits = false;
    }
  }

  // A number that runs to the end of a piece may go on in the next one.
  if (p == end && !final_) return fail_at_end("EOF while parsing a value");
  bool floating = p < end && (*p == '.' || *p == 'e' || *p == 'E');
  if (!floating && fits) {
    // "-0" is an integer like any other: zero, held unsigned, as it has neither fraction nor
    // exponent.
    if (!negative || magnitude == 0) {
      out = Value::unsigned_integer(magnitude);
      p_ = p;
      return true;
    }
    if (magnitude <= uint64_t{1} << 63) {
      out = Value::integer(static_cast<int64_t>(0 - magnitude));
      p_ = p;
      return true;
    }
    // Negatives beyond the signed range are doubles.
  }

  // Clinger's fast path, gathered while the grammar is checked: when all the digits form an
  // integer below 2^53 and the decimal exponent is within 22, both are exact doubles and one
  // IEEE multiplication or division rounds correctly.
  constexpr uint64_t kExactLimit = uint64_t{1} << 53;
  uint64_t mantissa = magnitude;
  bool exact = fits && integer_digits < 20 && magnitude < kExactLimit;
  int64_t scale = 0;
  const char* fraction = nullptr;  // its first digit
  bool exponent = false;
  if (p < end && *p == '.') {
    ++p;
    fraction = p;
    if (p == end) return fail_at_end("EOF while parsing a value");
    if (!is_digit(*p)) return fail("invalid number", p);
    while (p < end && is_digit(*p)) {
      uint64_t digit = static_cast<uint64_t>(*p - '0');
      if (exact && mantissa <= (kExactLimit - 1 - digit) / 10) {
        mantissa = mantissa * 10 + digit;
        --scale;
      } else {
        exact = false;
      }
      ++p;
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    exponent = true;
    ++p;
    bool negative_exponent = false;
    if (p < end && (*p == '+' || *p == '-')) negative_exponent = *p++ == '-';
    if (p == end) return fail_at_end("EOF while parsing a value");
    if (!is_digit(*p)) return fail("invalid number", p);
    int64_t exponent = 0;
    while (p < end && is_digit(*p)) {
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    scale += negative_exponent ? -exponent : exponent;
  }

  if (p == end && !final_) return fail_at_end("EOF while parsing a value");

  double number = 0;
  if (exact && scale >= -22 && scale <= 22) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    number = static_cast<double>(mantissa);
    number = scale < 0 ? number / kPowers[-scale] : number * kPowers[scale];
    if (negative) number = -number;
    // Up to 15 significant digits, the literal's digits are the double's shortest ones.
    constexpr uint64_t kShortDigits = 1000000000000000;  // 10^15
    if (mantissa < kShortDigits) {
      out = ValueBits::decimal(number, mantissa, static_cast<int>(scale));
    } else {
      // Sixteen, as full-precision doubles are mostly written: the literal is kept as the
      // double's text when it is that text.
      out = Value::floating(number);
      ValueBits::mark_many_digits(out);
      if (fraction != nullptr && !exponent)
        keep_long_literal(out, start, p, mantissa, static_cast<int>(scale));
    }
    p_ = p;
    return true;
  }
  auto [parsed_end, status] = std::from_chars(start, p, number);
  if (status == std::errc::result_out_of_range) {
    if (overflows(start, p)) return fail("number out of range", p - 1);
    number = negative ? -0.0 : 0.0;
  } else if (status != std::errc() || parsed_end != p) {
    return fail("invalid number", start);  // cannot happen after the grammar check above
  }
  out = Value::floating(number);
  if (integer_digits + static_cast<size_t>(p - start) >= 17) {
    ValueBits::mark_many_digits(out);
    // Seventeen significant digits (or sixteen from 2^53 up), in fixed notation: as doubles
    // written in full often are. Their digits, for keep_long_literal().
    if (fraction != nullptr && !exponent &&
        static_cast<size_t>(p - start) <= ValueBits::kLongestText) {
      const char* first = start + (negative ? 1 : 0);  // the first significant digit
      while (first < p && (*first == '0' || *first == '.')) ++first;
      size_t significant = static_cast<size_t>(p - first) - (first < fraction ? 1 : 0);
      if (significant == 16 || significant == 17) {
        uint64_t digits = 0;
        for (const char* c = first; c < p; ++c) {
          if (*c != '.') digits = digits * 10 + static_cast<uint64_t>(*c - '0');
        }
        keep_long_literal(out, start, p, digits, -static_cast<int>(p - fraction));
      }
    }
  }
  p_ = p;
  return true;
}

// The double a decimal of `digits` times 10^`scale` reads as, when one IEEE operation on exact
// operands gives it (digits below 2^53, scale within 22); NaN when it cannot tell so cheaply.
double read_exactly(uint64_t digits, int scale) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (digits >= uint64_t{1} << 53 || scale < -22 || scale > 22) return std::nan("");
  double value = static_cast<double>(digits);
  return scale < 0 ? value / kPowers[-scale] : value * kPowers[scale];
}

// Keeps the literal [begin, end), a decimal with a fraction and without an exponent whose
// significant digits are `digits` (16 or 17 of them) times 10^`scale`, as the written text of
// the double `number` it was read as, when it is that text: in the range of fixed notation
// (from 1e-5 up to below 1e16), with a fraction not ending in zero, and with the digits the
// shortest-digits writer would give. Mostly the two decimals around it settle
// that, read exactly with one operation each; otherwise nearest_of_shortest_length() does.
void Decoder::keep_long_literal(Value& number, const char* begin, const char* end, uint64_t digits,
                                int scale) {
  double magnitude = std::fabs(number.as_double());
  if (!(magnitude >= 1e-5 && magnitude < 1e16) ||
      static_cast<size_t>(end - begin) > ValueBits::kLongestText || end[-1] == '0') {
    return;
  }
  auto reads_back = [magnitude](uint64_t candidate, int at) {
    double value = read_exactly(candidate, at);
    return value != value || value == magnitude;  // NaN: cannot tell, so taken as yes
  };
  // The decimals that read back as the double lie in one interval around it. When neither
  // neighbour of the same length is in it, the literal is the only decimal of its length there,
  // and none shorter is: one would be a decimal of its length ending in zero, and the literal
  // does not end in zero, so a neighbour would stand between them. Where a neighbour reads back
  // too (or cannot be read exactly: seventeen digits), the exact test decides.
  if ((reads_back(digits - 1, scale) || reads_back(digits + 1, scale)) &&
      !nearest_of_shortest_length(magnitude, digits, -scale)) {
    return;
  }
  ValueBits::keep_long_text(number, strings_.copy(std::string_view(begin, end - begin)));
}

}  // namespace tovra::json::internal
