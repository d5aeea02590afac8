// Value conversion: every type, its accepted texts and the exact reasons of its failures.
#include "cli/convert.h"

#include <gtest/gtest.h>

#include <string>

namespace tovra::cli {
namespace {

// Checks conversion through a single table that pairs a type and a raw text with an expected
// string. of_type builds a minimal argument, outcome converts the text and flattens the result,
// success or failure, into one string, and the test compares the two. A separate test covers the
// list of accepted values. The argument is built afresh for each conversion, so rows do not depend
// on each other or on their order.
constexpr std::string_view kColours[] = {"red", "dark blue"};

ArgSpec of_type(ValueType type) {
  ArgSpec arg{.id = "x", .long_name = "x", .value_name = "X", .type = type};
  // kColours has static storage, so the returned argument can go on referring to it. Other types
  // are left without declared values, which makes booleans take the built-in pair.
  if (type == ValueType::Choice) arg.possible_values = kColours;
  return arg;
}

// "ok:<value>" or the failure: "required", "not possible", "utf8" or the reason.
std::string outcome(ValueType type, std::string_view raw) {
  Expected<ArgValue, ConversionFailure> value = convert_value(of_type(type), raw);
  if (!value) {
    // Each kind returns, so the code after this block runs only when a value is present.
    switch (value.error().kind) {
      case ConversionFailure::Kind::ValueRequired:
        return "required";
      case ConversionFailure::Kind::NotPossible:
        return "not possible";
      case ConversionFailure::Kind::InvalidUtf8:
        return "utf8";
      case ConversionFailure::Kind::Unconvertible:
        return value.error().reason;
    }
  }
  // The prefix records which alternative holds the value: a signed zero gives "i:0" and an
  // unsigned one "u:0", so a result of the wrong integer type fails the comparison.
  if (const auto* text = std::get_if<std::string>(&*value)) return "text:" + *text;
  if (const auto* number = std::get_if<int64_t>(&*value)) return "i:" + std::to_string(*number);
  if (const auto* number = std::get_if<uint64_t>(&*value)) return "u:" + std::to_string(*number);
  return std::get<bool>(*value) ? "bool:true" : "bool:false";
}

TEST(ConvertValue, Table) {
  // Spelled out again because the constants in convert.cc are local to it; a change of wording
  // there fails here.
  const std::string empty = "cannot parse integer from empty string";
  const std::string digit = "invalid digit found in string";
  const std::string large = "number too large to fit in target type";
  const std::string small = "number too small to fit in target type";
  struct Case {
    ValueType type;
    std::string_view raw;
    std::string expected;
  };
  // Integer rows come in pairs around each limit: the last value that fits and the first that does
  // not. For the 32-bit types there are two ways to be too large: 2147483648 parses and gets the
  // range message, while 9223372036854775808 already fails in the parser. Likewise the 64-bit
  // minimum given as Unsigned32 still parses, so it is reported as out of range.
  Case cases[] = {
      {ValueType::Text, "", "text:"},
      {ValueType::Text, "a b\tc", "text:a b\tc"},
      {ValueType::Text, "\xC3\xA9", "text:\xC3\xA9"},
      {ValueType::Text, "\xC3", "utf8"},
      {ValueType::Text, "\xED\xA0\x80", "utf8"},  // a surrogate
      {ValueType::Choice, "red", "text:red"},
      {ValueType::Choice, "dark blue", "text:dark blue"},
      {ValueType::Choice, "Red", "not possible"},
      {ValueType::Choice, "", "required"},
      {ValueType::Choice, "\xFF", "not possible"},
      {ValueType::Boolean, "true", "bool:true"},
      {ValueType::Boolean, "false", "bool:false"},
      {ValueType::Boolean, "1", "not possible"},
      {ValueType::Boolean, "", "required"},
      {ValueType::Signed64, "0", "i:0"},
      {ValueType::Signed64, "-0", "i:0"},
      {ValueType::Signed64, "+17", "i:17"},
      {ValueType::Signed64, "007", "i:7"},
      {ValueType::Signed64, "9223372036854775807", "i:9223372036854775807"},
      {ValueType::Signed64, "-9223372036854775808", "i:-9223372036854775808"},
      {ValueType::Signed64, "9223372036854775808", large},
      {ValueType::Signed64, "-9223372036854775809", small},
      {ValueType::Signed64, "", empty},
      {ValueType::Signed64, "-", digit},
      {ValueType::Signed64, "+", digit},
      {ValueType::Signed64, "+-1", digit},
      {ValueType::Signed64, " 1", digit},
      {ValueType::Signed64, "1 ", digit},
      {ValueType::Signed64, "1e3", digit},
      {ValueType::Signed64, "0x10", digit},
      // Read left to right: overflow is found before a later bad digit, and the reverse.
      {ValueType::Signed64, "99999999999999999999x", large},
      {ValueType::Signed64, "x99999999999999999999", digit},
      {ValueType::Signed64, "\xFF", "utf8"},
      {ValueType::Unsigned64, "18446744073709551615", "u:18446744073709551615"},
      {ValueType::Unsigned64, "+18446744073709551615", "u:18446744073709551615"},
      {ValueType::Unsigned64, "18446744073709551616", large},
      {ValueType::Unsigned64, "-1", digit},
      {ValueType::Unsigned64, "-0", digit},
      {ValueType::Unsigned64, "-", digit},
      {ValueType::Unsigned64, "", empty},
      {ValueType::Signed32, "-2147483648", "i:-2147483648"},
      {ValueType::Signed32, "2147483647", "i:2147483647"},
      {ValueType::Signed32, "2147483648", "2147483648 is not in -2147483648..=2147483647"},
      {ValueType::Signed32, "-2147483649", "-2147483649 is not in -2147483648..=2147483647"},
      {ValueType::Signed32, "+00000000002147483648",
       "2147483648 is not in -2147483648..=2147483647"},
      {ValueType::Signed32, "9223372036854775808", large},
      {ValueType::Signed32, "-9223372036854775809", small},
      {ValueType::Unsigned32, "0", "u:0"},
      {ValueType::Unsigned32, "4294967295", "u:4294967295"},
      {ValueType::Unsigned32, "+4294967296", "4294967296 is not in 0..=4294967295"},
      {ValueType::Unsigned32, "-1", "-1 is not in 0..=4294967295"},
      {ValueType::Unsigned32, "-9223372036854775808",
       "-9223372036854775808 is not in 0..=4294967295"},
      {ValueType::Unsigned32, "0x10", digit},
      {ValueType::Unsigned32, "", empty},
  };
  for (const Case& c : cases) {
    // The type is part of the trace because the same text appears under several types: "-1" is a
    // bad digit for Unsigned64 but out of range for Unsigned32.
    SCOPED_TRACE(std::string(c.raw) + " as type " + std::to_string(static_cast<int>(c.type)));
    EXPECT_EQ(outcome(c.type, c.raw), c.expected);
  }
}

TEST(AcceptedValues, BooleansAcceptTrueAndFalseEvenWithoutDeclaredValues) {
  // No possible values are declared here, so this reaches the fallback of accepted_values.
  ArgSpec boolean = of_type(ValueType::Boolean);
  // A fatal check, since the next lines index the span.
  ASSERT_EQ(accepted_values(boolean).size(), 2u);
  EXPECT_EQ(accepted_values(boolean)[0], "true");
  EXPECT_EQ(accepted_values(boolean)[1], "false");
  EXPECT_TRUE(accepted_values(of_type(ValueType::Text)).empty());
}

}  // namespace
}  // namespace tovra::cli
