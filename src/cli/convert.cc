// Value conversion: UTF-8 texts, choices, booleans and decimal integers of four ranges.
#include "cli/convert.h"

#include <cstdint>
#include <limits>

#include "text/utf8.h"

namespace tovra::cli {

namespace {

// Turns one raw argument into a typed value or a failure that says why it was refused.
// convert_value first settles choices and booleans against the accepted texts, then checks the
// encoding and hands integers to the parsers. The 32-bit types go through the signed 64-bit parser
// and a range check, while the 64-bit types are bounded by the parser itself. Functions here share
// no state, and the first failure found is the one returned.
ConversionFailure reason(std::string text) {
  return {ConversionFailure::Kind::Unconvertible, std::move(text)};
}

// These texts reach the caller letter for letter and the tests compare them exactly.
constexpr std::string_view kEmpty = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";

// A decimal integer with an optional sign, read left to right: the first digit that is not one
// or the first step that leaves the range decides the failure.
Expected<int64_t, ConversionFailure> parse_signed(std::string_view text) {
  if (text.empty()) return unexpected(reason(std::string(kEmpty)));
  bool negative = false;
  std::string_view digits = text;
  // A sign with nothing after it counts as a bad digit, not as an empty string, and a second sign
  // fails in the loop.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
    if (digits.empty()) return unexpected(reason(std::string(kInvalidDigit)));
  }
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return unexpected(reason(std::string(kInvalidDigit)));
    int digit = c - '0';
    if (negative) {
      // Checked before multiplying, because signed overflow is undefined. With the minimum ending
      // in 808, a last digit 8 gives the bound -922337203685477580 and passes; a 9 gives
      // -922337203685477579, so the same prefix is refused.
      if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
        return unexpected(reason(std::string(kTooSmall)));
      }
      // Negative numbers are built downwards, since the minimum has no positive counterpart to
      // negate.
      value = value * 10 - digit;
    } else {
      if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
        return unexpected(reason(std::string(kTooLarge)));
      }
      value = value * 10 + digit;
    }
  }
  return value;
}

// A minus sign is not accepted here, so even "-0" fails as an invalid digit.
Expected<uint64_t, ConversionFailure> parse_unsigned(std::string_view text) {
  if (text.empty()) return unexpected(reason(std::string(kEmpty)));
  std::string_view digits = text;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty()) return unexpected(reason(std::string(kInvalidDigit)));
  }
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return unexpected(reason(std::string(kInvalidDigit)));
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      return unexpected(reason(std::string(kTooLarge)));
    }
    value = value * 10 + digit;
  }
  return value;
}

Expected<ArgValue, ConversionFailure> ranged(std::string_view text, int64_t low, int64_t high,
                                             std::string_view range, bool as_unsigned) {
  int64_t number = TRY(parse_signed(text));
  // The number is printed as parsed, not as typed: "+4294967296" is reported as "4294967296 is not
  // in 0..=4294967295". Input beyond 64 bits has already failed in the parser with its own text.
  if (number < low || number > high) {
    return unexpected(reason(std::to_string(number) + " is not in " + std::string(range)));
  }
  if (as_unsigned) return ArgValue(static_cast<uint64_t>(number));
  return ArgValue(number);
}

}  // namespace

std::span<const std::string_view> accepted_values(const ArgSpec& arg) {
  // Declared values win; the boolean pair is a fallback.
  if (!arg.possible_values.empty()) return arg.possible_values;
  if (arg.type == ValueType::Boolean) return kBooleanValues;
  return {};
}

Expected<ArgValue, ConversionFailure> convert_value(const ArgSpec& arg, std::string_view raw) {
  using Kind = ConversionFailure::Kind;
  switch (arg.type) {
    case ValueType::Choice:
    case ValueType::Boolean: {
      // Choices are settled before the encoding check, so "\xFF" is reported as not possible
      // rather than as invalid UTF-8.
      if (raw.empty()) return unexpected(ConversionFailure{Kind::ValueRequired});
      std::span<const std::string_view> values = accepted_values(arg);
      for (std::string_view value : values) {
        if (value == raw) {
          if (arg.type == ValueType::Boolean) return ArgValue(raw == "true");
          return ArgValue(std::string(raw));
        }
      }
      return unexpected(ConversionFailure{Kind::NotPossible});
    }
    default:
      break;
  }
  if (!text::is_valid_utf8(raw)) return unexpected(ConversionFailure{Kind::InvalidUtf8});
  switch (arg.type) {
    case ValueType::Text:
      return ArgValue(std::string(raw));
    case ValueType::Signed32:
      return ranged(raw, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                    "-2147483648..=2147483647", false);
    case ValueType::Unsigned32:
      return ranged(raw, 0, std::numeric_limits<uint32_t>::max(), "0..=4294967295", true);
    case ValueType::Signed64:
      return ArgValue(TRY(parse_signed(raw)));
    case ValueType::Unsigned64:
      return ArgValue(TRY(parse_unsigned(raw)));
    // Both have returned above; they are listed to keep the switch complete.
    case ValueType::Choice:
    case ValueType::Boolean:
      break;
  }
  return ArgValue(std::string(raw));
}

}  // namespace tovra::cli
