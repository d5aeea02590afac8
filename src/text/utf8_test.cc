// UTF-8 validation, repair by maximal subparts, character counting and cutting.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tovra::text {
namespace {

// Checks UTF-8 validation, repair, character access, counting and cutting, mostly with tables of
// sequences at the edges of what each length can encode. Both repair overloads get the same inputs
// and must agree, and the repaired string goes back through the validator. Cutting is checked
// against counting, and a sweep over short lengths drives the counter through its separate paths.
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

TEST(Utf8, Validity) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  // Valid rows sit at the first or last value of a range and invalid ones just past it: E0 A0 80
  // is the lowest three-byte form, while E0 9F BF would decode to U+07FF, which fits in two bytes.
  // The row with NUL gives its length, as a view made from a plain literal would stop there.
  for (const Case& c : std::initializer_list<Case>{
           {"", true},
           {"plain ascii text longer than eight bytes", true},
           {std::string_view("\0\x7F", 2), true},
           {"\xC2\x80", true},          // U+0080
           {"\xDF\xBF", true},          // U+07FF
           {"\xE0\xA0\x80", true},      // U+0800
           {"\xED\x9F\xBF", true},      // U+D7FF
           {"\xEE\x80\x80", true},      // U+E000
           {"\xEF\xBF\xBF", true},      // U+FFFF
           {"\xF0\x90\x80\x80", true},  // U+10000
           {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
           {"abcdefgh\xC3\xA9"
            "abcdefgh",
            true},
           {"\x80", false},              // lone continuation
           {"\xC0\x80", false},          // overlong NUL
           {"\xC1\xBF", false},          // overlong
           {"\xE0\x9F\xBF", false},      // overlong
           {"\xED\xA0\x80", false},      // surrogate U+D800
           {"\xED\xBF\xBF", false},      // surrogate U+DFFF
           {"\xF0\x8F\xBF\xBF", false},  // overlong
           {"\xF4\x90\x80\x80", false},  // above U+10FFFF
           {"\xF5\x80\x80\x80", false},
           {"\xFF", false},
           {"\xC3", false},  // truncated at the end
           {"\xE2\x82", false},
           {"\xF0\x9F\x98", false},
           {"abcdefghijklmnop\xC3", false},  // after the word-at-a-time path
           {"\xC3(", false},
       }) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(Utf8, ReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view bytes;
    std::string expected;
  };
  // A std::string rather than the view, so that the expected texts can be joined with +.
  const std::string r(kFffd);
  // The number of replacements follows sequence_length. F0 9F 98 at the end returns -3 and is
  // consumed whole, giving one. In F4 90 80 80 the second byte is above 8F, so F4 alone is
  // consumed, and then each of the other three bytes fails as a lead, giving four.
  for (const Case& c : std::initializer_list<Case>{
           {"", ""},
           {"valid \xC3\xA9", "valid \xC3\xA9"},
           {"a\xFF"
            "b",
            "a" + r + "b"},
           {"\xC3", r},
           {"\xE2\x82", r},  // one truncated sequence, one replacement
           {"\xF0\x9F\x98", r},
           {"\xE2\x82"
            "a",
            r + "a"},
           {"\xC0\x80", r + r},          // C0 never starts a sequence: two subparts
           {"\xED\xA0\x80", r + r + r},  // A0 is not allowed after ED
           {"\xF4\x90\x80\x80", r + r + r + r},
           {"\x80\x80", r + r},
           {"\xF0\x9F\x98\xF0\x9F\x98\x80", r + "\xF0\x9F\x98\x80"},
           // The example of the Unicode standard (table 3-8).
           {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
            "a" + r + r + r + "b" + r + "c" + r + r + "d"},
       }) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    std::string out = replace_invalid_utf8(c.bytes);
    EXPECT_EQ(out, c.expected);
    EXPECT_TRUE(is_valid_utf8(out));
    Bytes in_place(c.bytes);
    replace_invalid_utf8(in_place);
    EXPECT_EQ(in_place.view(), c.expected);
  }
}

TEST(Utf8, ValidBytesAreRepairedInPlace) {
  Bytes bytes(std::string(1000, 'a') + "\xC3\xA9");
  const char* before = bytes.data();
  replace_invalid_utf8(bytes);
  // With nothing to repair, the overload returns before building a second buffer, so the data must
  // not have moved. The two-byte character at the end makes the scan go beyond the ASCII run
  // before it can decide.
  EXPECT_EQ(bytes.data(), before);
  EXPECT_EQ(bytes.size(), 1002u);
}

TEST(Utf8, FirstAndLastCharacterAtEachLength) {
  struct Case {
    std::string_view text;
    char32_t first, last;
    size_t first_length, last_length;
  };
  // Neighbouring values on either side of a length change share a row, such as U+07FF (DF BF) and
  // U+0800 (E0 A0 80). For the last character of the U+FFFF row, the search steps back over 80, 80
  // and 90 and stops at F0. In the final row it goes back to index 0, so first and last are the
  // same character.
  const Case cases[] = {
      {"a", U'a', U'a', 1, 1},
      {"\x7F\xC2\x80", 0x7F, 0x80, 1, 2},
      {"\xDF\xBF\xE0\xA0\x80", 0x7FF, 0x800, 2, 3},
      {"\xEF\xBF\xBF\xF0\x90\x80\x80", 0xFFFF, 0x10000, 3, 4},
      {"\xF4\x8F\xBF\xBFz", 0x10FFFF, U'z', 4, 1},
      {"\xE3\x80\x80", 0x3000, 0x3000, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    Character first = first_character(c.text);
    Character last = last_character(c.text);
    EXPECT_EQ(static_cast<uint32_t>(first.value), static_cast<uint32_t>(c.first));
    EXPECT_EQ(first.length, c.first_length);
    EXPECT_EQ(static_cast<uint32_t>(last.value), static_cast<uint32_t>(c.last));
    EXPECT_EQ(last.length, c.last_length);
  }
}

TEST(Utf8, CountsAndCutsCharacters) {
  struct Case {
    std::string_view text;
    size_t characters;
  };
  // The longest row has 4 + 16 + 2 = 22 bytes, of which 3 + 1 are continuation bytes, leaving 18
  // characters. It is over 16 bytes, too long for the path that covers a text with two words.
  for (const Case& c : std::initializer_list<Case>{
           {"", 0},
           {"abc", 3},
           {"\xC3\xA9t\xC3\xA9", 3},
           {"\xE2\x94\x82", 1},
           {"\xF0\x9F\x98\x80"
            "abcdefghijklmnop\xC3\xA9",
            18},
           {"  \xE2\x94\x82  ", 5},
       }) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(count_characters(c.text), c.characters);
  }

  // 10 letters, a two-byte character, 16 letters, a four-byte character and "!" make 29 characters
  // in 33 bytes.
  const std::string text = "abcdefghij\xC3\xA9klmnopqrstuvwxyz\xF0\x9F\x98\x80!";
  EXPECT_EQ(first_characters(text, 0), "");
  // After one jump of eight bytes a second would pass the count, so the last two letters are taken
  // singly.
  EXPECT_EQ(first_characters(text, 10), "abcdefghij");
  EXPECT_EQ(first_characters(text, 11), "abcdefghij\xC3\xA9");
  EXPECT_EQ(first_characters(text, 27), "abcdefghij\xC3\xA9klmnopqrstuvwxyz");
  // The cut is made only where the next character starts, so the 28th keeps all four of its bytes.
  EXPECT_EQ(first_characters(text, 28), text.substr(0, text.size() - 1));
  EXPECT_EQ(first_characters(text, 29), text);
  EXPECT_EQ(first_characters(text, 1000), text);
  for (size_t n = 0; n <= 29; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(count_characters(first_characters(text, n)), n);
  }
}

// Every length up to 40 bytes, with a two-byte and a three-byte character at every place:
// lengths go different ways (words, overlapping words, blocks), and a character may fall in
// the bytes that two words or blocks share.
TEST(Utf8, CountsCharactersAtEveryLengthAndPlace) {
  for (size_t length = 0; length <= 40; ++length) {
    for (std::string_view character :
         {std::string_view("\xC3\xA9"), std::string_view("\xE2\x94\x82")}) {
      // Adding the character's size to the place, instead of subtracting it from the length,
      // avoids unsigned wrap-around when the text is shorter than the character; the body then
      // does not run.
      for (size_t at = 0; at + character.size() <= length; ++at) {
        std::string text(length, 'a');
        text.replace(at, character.size(), character);
        SCOPED_TRACE(testing::Message() << "length " << length << ", at " << at);
        // The character replaces as many bytes as it has, so only its continuation bytes go
        // uncounted. At length 12 with three bytes at place 3, the continuation bytes 4 and 5 lie
        // in both words; the second word's mask drops its first four bytes, so they count once and
        // the result is 10.
        EXPECT_EQ(count_characters(text), length - character.size() + 1);
      }
    }
  }
}

}  // namespace
}  // namespace tovra::text
