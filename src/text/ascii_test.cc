// ASCII case and hexadecimal digits: only the 52 letters and 22 digits count, no other byte.
#include "text/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace tovra::text {
namespace {

TEST(Ascii, HexValueAtTheEdgesOfTheDigitRanges) {
  struct Case {
    char c;
    int value;
  };
  const Case cases[] = {{'0', 0},  {'9', 9},   {'a', 10},    {'f', 15},   {'A', 10}, {'F', 15},
                        {'/', -1}, {':', -1},  {'`', -1},    {'g', -1},   {'@', -1}, {'G', -1},
                        {' ', -1}, {'\0', -1}, {'\xC6', -1}, {'\xE6', -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.c)));
    EXPECT_EQ(hex_value(c.c), c.value);
    EXPECT_EQ(is_ascii_hex_digit(c.c), c.value >= 0);
  }
}

TEST(Ascii, CaseFoldsLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Length", "content-length", true},
      {"%2E", "%2e", true},
      {"", "", true},
      {"chunked", "chunke", false},
      // Neighbours of the letters that a bit trick (| 0x20) would take for their lower case.
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      // Bytes outside ASCII stay as they are: É is not é here.
      {"\xC3\x89", "\xC3\xA9", false},
      {"\xC3\x89", "\xC3\x89", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal);
    EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal);
  }
  EXPECT_EQ(ascii_lowercase("X-Tovra-\xC3\x89t\xC3\xA9 @[`{"), "x-tovra-\xC3\x89t\xC3\xA9 @[`{");
}

}  // namespace
}  // namespace tovra::text
