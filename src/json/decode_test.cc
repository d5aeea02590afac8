// Decoder cases: accepted texts with their values, refused texts with their exact error text.
#include "json/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/internal/value_bits.h"
#include "json/write.h"

namespace tovra::json {
namespace {

// The compact text of what `text` decodes to, or "error: " and the error text.
std::string outcome(std::string_view text) {
  // Both outcomes become one string, so a single comparison covers value and failure. They cannot
  // be confused, since no JSON text begins with "error". Going through the writer also means that
  // a case checks the decoded value, not the spelling of its input: "1E2" comes back as "100.0".
  auto document = decode(text);
  if (!document) return "error: " + document.error().text();
  return compact(document->root());
}

// An input that holds a zero byte must be given as a view with an explicit length, because a view
// made from a plain literal ends at the first zero byte.
struct Case {
  std::string_view input;
  std::string_view expected;
};

void check(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    // The trace puts the input into each failure message. Without it a failure would point at the
    // shared comparison below and not tell which row broke.
    SCOPED_TRACE(std::string(c.input));
    // EXPECT and not ASSERT, so that one wrong row does not hide the rows after it.
    EXPECT_EQ(outcome(c.input), c.expected);
  }
}

// Whitespace is accepted around any token and leaves no mark in the result, while nested empty
// containers must keep their place among their siblings.
TEST(Decode, Scalars) {
  check({
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {" \t\r\n42 \t\r\n", "42"},
      {"\"\"", "\"\""},
      {"\"abc\"", "\"abc\""},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[ ]", "[]"},
      {"{ \n}", "{}"},
      {"[1,[2,[]],{}]", "[1,[2,[]],{}]"},
      {" { \"a\" : [ 1 , 2 ] , \"b\" : { } } ", "{\"a\":[1,2],\"b\":{}}"},
  });
}

// An overflowing number is reported at its last byte (column 6 for "[1e309]"), a malformed one at
// the byte that cannot continue it (column 2 for "01"). Underflow is no error: "1e-400" becomes
// zero and keeps its sign. In "0x10" the "0" is already a whole number, so the "x" counts as
// trailing characters and not as a bad digit.
TEST(Decode, Numbers) {
  check({
      {"0", "0"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"7", "7"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"1.50", "1.5"},
      {"1e2", "100.0"},
      {"1E2", "100.0"},
      {"1e+2", "100.0"},
      {"25e-2", "0.25"},
      {"0.1", "0.1"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"2.2250738585072011e-308", "2.225073858507201e-308"},
      {"123456789012345678901234567890", "1.2345678901234568e29"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      {"5e-324", "5e-324"},
      {"1e400", "error: number out of range at line 1 column 5"},
      {"-1e400", "error: number out of range at line 1 column 6"},
      {"[1e309]", "error: number out of range at line 1 column 6"},
      {"01", "error: invalid number at line 1 column 2"},
      {"-01", "error: invalid number at line 1 column 3"},
      {"+1", "error: expected value at line 1 column 1"},
      {".5", "error: expected value at line 1 column 1"},
      {"1.", "error: EOF while parsing a value at line 1 column 2"},
      {"1.e5", "error: invalid number at line 1 column 3"},
      {"1e", "error: EOF while parsing a value at line 1 column 2"},
      {"1e+", "error: EOF while parsing a value at line 1 column 3"},
      {"1ex", "error: invalid number at line 1 column 3"},
      {"-", "error: EOF while parsing a value at line 1 column 1"},
      {"-a", "error: invalid number at line 1 column 2"},
      {"[-]", "error: invalid number at line 1 column 3"},
      {"1x", "error: trailing characters at line 1 column 2"},
      {"0x10", "error: trailing characters at line 1 column 2"},
  });
}

// The kind is checked directly because the compact text cannot show it in full: a small integer
// prints alike whether it is stored as signed or unsigned.
TEST(Decode, NumberKinds) {
  struct KindCase {
    std::string_view input;
    Kind kind;
  };
  // The rows sit on the edges of the integer ranges: 2^64 - 1 is the last Unsigned and -2^63 the
  // last Signed, and one step beyond either gives a Double. A fraction or an exponent gives a
  // Double even for a whole value such as "1e0", and "-0" is the Unsigned zero.
  for (const KindCase& c : std::initializer_list<KindCase>{
           {"0", Kind::Unsigned},
           {"18446744073709551615", Kind::Unsigned},
           {"-1", Kind::Signed},
           {"-9223372036854775808", Kind::Signed},
           {"-0", Kind::Unsigned},
           {"1.0", Kind::Double},
           {"1e0", Kind::Double},
           {"18446744073709551616", Kind::Double},
           {"-9223372036854775809", Kind::Double},
       }) {
    SCOPED_TRACE(std::string(c.input));
    auto document = decode(c.input);
    // The root may be read only after a successful decode, so a failure has to end the test here.
    ASSERT_TRUE(document);
    EXPECT_EQ(document->root().kind(), c.kind);
  }
  auto negative_zero = decode("-0.0");
  ASSERT_TRUE(negative_zero);
  // The sign bit is read because -0.0 == 0.0 holds, so comparing values would miss a lost sign.
  EXPECT_TRUE(std::signbit(negative_zero->root().as_double()));
}

// The surrogate pair d83d, de00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in
// UTF-8. In the errors, a lone trailing surrogate is reported at its last hex digit (column 7),
// while a leading one with nothing joined to it is reported at the byte found where the second
// escape should go on: column 8 for a missing backslash, column 9 for a missing "u".
TEST(Decode, Strings) {
  check({
      {R"("a\"b\\c\/d")", R"("a\"b\\c/d")"},
      {R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {R"("\u0041\u00e9\u20AC")", "\"A\xC3\xA9\xE2\x82\xAC\""},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {R"("x\u0000y")", R"("x\u0000y")"},
      {"\"\xC3\xA9t\xC3\xA9\"", "\"\xC3\xA9t\xC3\xA9\""},
      {"\"\x7F\"", "\"\x7F\""},
      // Longer than one word, so that the fast scan meets the quotation mark and the escape.
      {R"("0123456789abcdef\n0123456789abcdef")", R"("0123456789abcdef\n0123456789abcdef")"},
      {"\"", "error: EOF while parsing a string at line 1 column 1"},
      {"\"abc", "error: EOF while parsing a string at line 1 column 4"},
      {"\"abcdefghijklmnop", "error: EOF while parsing a string at line 1 column 17"},
      {"\"a\\", "error: EOF while parsing a string at line 1 column 3"},
      {"\"a\\n", "error: EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "error: invalid escape at line 1 column 3"},
      {"\"\\u12\"", "error: invalid escape at line 1 column 6"},
      {"\"\\u12", "error: EOF while parsing a string at line 1 column 5"},
      {"\"\\uDC00\"", "error: invalid unicode code point at line 1 column 7"},
      {"\"\\uD800\"", "error: unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "error: unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "error: lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800\\uD800\"", "error: lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800", "error: EOF while parsing a string at line 1 column 7"},
      {"\"a\tb\"",
       "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column "
       "3"},
      {"\"0123456789\nb\"",
       "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column "
       "12"},
      {"\"x\\ny\x01\"",
       "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column "
       "6"},
  });
}

TEST(Decode, StringEndsAndEscapesAtEveryOffset) {
  // The word-at-a-time scan must stop exactly at the quotation mark, escape or control byte,
  // wherever it falls in a word, and whatever follows the string.
  for (size_t length = 0; length <= 40; ++length) {
    std::string plain(length, 'a');
    // The decoder loads 16 bytes at a time only while that many remain. Sixteen trailing spaces
    // keep the closing quotation mark within reach of a full load, while an empty tail leaves the
    // end of most strings to the scan for shorter remainders. Lengths up to 40 span two blocks and
    // a half.
    for (std::string_view after : {"", " ", "                "}) {
      SCOPED_TRACE(testing::Message() << length << " + " << after.size());
      auto document = decode("\"" + plain + "\"" + std::string(after));
      ASSERT_TRUE(document);
      EXPECT_EQ(document->root().as_string(), plain);
    }
    for (size_t position = 0; position < length; ++position) {
      SCOPED_TRACE(testing::Message() << length << " at " << position);
      std::string escaped = plain;
      // One byte is replaced by two, a backslash and an "n", so the text grows by one while the
      // decoded string keeps the length of the plain one.
      escaped.replace(position, 1, "\\n");
      auto document = decode("\"" + escaped + "\"");
      ASSERT_TRUE(document);
      std::string expected = plain;
      expected[position] = '\n';
      EXPECT_EQ(document->root().as_string(), expected);

      std::string control = plain;
      control[position] = '\x1f';
      // Columns start at 1 and the opening quotation mark takes the first, so the byte at position
      // 0 is in column 2 and the one at position 3 in column 5.
      EXPECT_EQ(outcome("\"" + control + "\"     "),
                "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                "column " +
                    std::to_string(position + 2));
    }
  }
}

// 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one below;
// 9007199254740995 is also halfway and goes up. 10^22 is the last power of ten that a double holds
// exactly, so "1e23" needs real rounding. 2.4703282292062328e-324 lies just above half the
// smallest subnormal, so it must round up to that and not down to zero.
TEST(Decode, DoublesRoundCorrectly) {
  // Literals on both sides of the exact fast path (digits below 2^53, exponent within 22).
  struct DoubleCase {
    std::string_view input;
    double value;
  };
  for (const DoubleCase& c : std::initializer_list<DoubleCase>{
           {"0.1", 0.1},
           {"-0.5", -0.5},
           {"76.0962", 76.0962},
           {"9007199254740991.0", 9007199254740991.0},
           {"9007199254740993.0", 9007199254740992.0},  // ties to even, beyond 2^53
           {"9007199254740995.0", 9007199254740996.0},
           {"1e22", 1e22},
           {"1e23", 1e23},
           {"4.9e-324", 5e-324},
           {"2.4703282292062328e-324", 5e-324},
           {"0.0000000000000000000000001", 1e-25},
           {"123456789012345678e-5", 1234567890123.45678},
           {"1.7976931348623157e308", 1.7976931348623157e308},
           {"0.30000000000000004", 0.30000000000000004},
       }) {
    SCOPED_TRACE(std::string(c.input));
    auto document = decode(c.input);
    ASSERT_TRUE(document);
    // Exact equality is intended: a result one unit off in the last place has to fail, which a
    // tolerance would let through.
    EXPECT_EQ(document->root().as_double(), c.value);
  }
}

// A literal that ends early is an EOF error at the last byte present, and a wrong byte is reported
// where it stands: the "y" of "falsy" in column 5. "nulll" matches "null" first, so its extra
// letter is a trailing character.
TEST(Decode, Literals) {
  check({
      {"tru", "error: EOF while parsing a value at line 1 column 3"},
      {"trux", "error: expected ident at line 1 column 4"},
      {"nul", "error: EOF while parsing a value at line 1 column 3"},
      {"nulll", "error: trailing characters at line 1 column 5"},
      {"falsy", "error: expected ident at line 1 column 5"},
      {"True", "error: expected value at line 1 column 1"},
  });
}

// Columns count bytes since the last newline, and an EOF error names the last byte read, so an
// empty text fails at column 0 and so does one that ends right after a newline. The EOF wording
// depends on what was awaited: "[1" could still be closed and names the list, while "[1," needs
// another element and names a value.
TEST(Decode, StructureErrors) {
  check({
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {" \n ", "error: EOF while parsing a value at line 2 column 1"},
      {"<html>", "error: expected value at line 1 column 1"},
      {"1 x", "error: trailing characters at line 1 column 3"},
      {"{} {}", "error: trailing characters at line 1 column 4"},
      {"[", "error: EOF while parsing a list at line 1 column 1"},
      {"[1", "error: EOF while parsing a list at line 1 column 2"},
      {"[1,", "error: EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
      {"[1,]", "error: trailing comma at line 1 column 4"},
      {"[,1]", "error: expected value at line 1 column 2"},
      {"[1}", "error: expected `,` or `]` at line 1 column 3"},
      {"{", "error: EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "error: EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "error: EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "error: EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "error: EOF while parsing a value at line 1 column 7"},
      {"{\"a\" 1}", "error: expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "error: expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,}", "error: trailing comma at line 1 column 8"},
      {"{1:2}", "error: key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "error: key must be a string at line 1 column 8"},
      {"{,}", "error: key must be a string at line 1 column 2"},
      {"{\"a\":}", "error: expected value at line 1 column 6"},
      {"{\"a\":1]", "error: expected `,` or `}` at line 1 column 7"},
      {"[\n  1,\n  x\n]", "error: expected value at line 3 column 3"},
      {"[1,\r\n2,\r\n", "error: EOF while parsing a value at line 3 column 0"},
      {"\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
  });
}

// A repeated key replaces the whole earlier value, and objects are not merged: {"y":1,"x":2} gives
// way to []. A key that is a prefix of another sorts first, so "a" comes before "a" with a zero
// byte, and that before "ab".
TEST(Decode, DuplicateKeysKeepTheLaterMemberInKeyOrder) {
  check({
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"c":1,"a":2,"c":3,"b":4,"a":5})", R"({"a":5,"b":4,"c":3})"},
      {R"({"a":{"y":1,"x":2},"a":[]})", R"({"a":[]})"},
      // Byte order: upper case before lower case, "é" (C3 A9) after every ASCII key.
      {"{\"\xC3\xA9\":1,\"z\":2,\"Z\":3,\"\":4}", "{\"\":4,\"Z\":3,\"z\":2,\"\xC3\xA9\":1}"},
      {R"({"ab":1,"a":2,"a\u0000":3})", R"({"a":2,"a\u0000":3,"ab":1})"},
  });
}

// The order worked out for one record decides where the values of a like record go. For keys b, a
// it is 1, 0, which turns the values 1, 2 into 2, 1. Applied by mistake to {"a":3,"b":4} it would
// give "a" the 4, which is why the same keys in another order are tried here. The pair "ab", "a"
// against "a", "ab" does this with keys that share a prefix.
TEST(Decode, RepeatedAndChangingObjectLayouts) {
  // Records repeat a layout, which the decoder reuses; every change of layout must be noticed.
  check({
      {R"([{"b":1,"a":2},{"b":3,"a":4},{"b":5,"a":6}])",
       R"([{"a":2,"b":1},{"a":4,"b":3},{"a":6,"b":5}])"},
      {R"([{"b":1,"a":2},{"a":3,"b":4},{"b":5,"a":6}])",
       R"([{"a":2,"b":1},{"a":3,"b":4},{"a":6,"b":5}])"},
      {R"([{"a":1,"a":2},{"a":3,"a":4},{"a":5}])", R"([{"a":2},{"a":4},{"a":5}])"},
      {R"([{"b":1,"a":2},{"b":3,"c":4},{"b":5,"a":6,"c":7},{"b":8}])",
       R"([{"a":2,"b":1},{"b":3,"c":4},{"a":6,"b":5,"c":7},{"b":8}])"},
      {R"([{"ab":1,"a":2},{"a":3,"ab":4},{"ab":5,"a":6}])",
       R"([{"a":2,"ab":1},{"a":3,"ab":4},{"a":6,"ab":5}])"},
      // Nested objects keep their own layout, level by level.
      {R"([{"z":{"y":1,"x":2},"a":0},{"z":{"y":3,"x":4},"a":1},{"z":{"x":5},"a":2}])",
       R"([{"a":0,"z":{"x":2,"y":1}},{"a":1,"z":{"x":4,"y":3}},{"a":2,"z":{"x":5}}])"},
      {R"([{},{"a":1},{},{"a":2}])", R"([{},{"a":1},{},{"a":2}])"},
      // Equal keys written differently (an escape) are still equal keys.
      {R"([{"b":1,"a":2},{"\u0062":3,"a":4}])", R"([{"a":2,"b":1},{"a":4,"b":3}])"},
  });
}

TEST(Decode, LargeUnsortedObjectWithDuplicates) {
  // More members than the small-object sort handles, in reverse order, every key twice.
  std::string text = "{";
  for (int round = 0; round < 2; ++round) {
    for (int i = 99; i >= 0; --i) {
      // The text holds just the opening brace before the first member, so a size of 1 means that
      // no comma is due yet.
      if (text.size() > 1) text += ",";
      // Adding 1000 gives every key four digits, so that byte order is also numeric order; "k9"
      // would sort after "k10". The values are 0 to 99 in the first round and 1000 to 1099 in the
      // second, so each tells which round it came from.
      text += "\"k" + std::to_string(1000 + i) + "\":" + std::to_string(round * 1000 + i);
    }
  }
  text += "}";
  auto document = decode(text);
  ASSERT_TRUE(document) << document.error().text();
  auto members = document->root().as_object();
  ASSERT_EQ(members.size(), 100u);
  for (size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].key, "k" + std::to_string(1000 + i));
    // 1000 + i is the value of the second round: the later member must win for every key, also
    // after sorting.
    EXPECT_EQ(members[i].value.as_unsigned(), 1000 + i);
  }
}

TEST(Decode, NestingLimit) {
  auto nested = [](size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_TRUE(decode(nested(127, '[', ']')));
  // The limit is checked when a container opens, so the error stands at the 128th opening bracket
  // and the closing ones are never reached.
  EXPECT_EQ(outcome(nested(128, '[', ']')), "error: recursion limit exceeded at line 1 column 128");

  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(decode(objects));
  // The outer array makes the innermost object the 128th open container. Its brace follows one
  // bracket and 126 prefixes of five bytes, 1 + 126 * 5 = 631 bytes, hence column 632. It also
  // shows that arrays and objects share one count.
  EXPECT_EQ(outcome("[" + objects + "]"), "error: recursion limit exceeded at line 1 column 632");

  // The limit counts open containers, not containers seen: long flat runs are fine.
  std::string siblings = "[";
  // Each round opens and closes two containers, so 2001 are seen in all, but no more than three
  // are open at once.
  for (int i = 0; i < 1000; ++i) siblings += i == 0 ? "[[]]" : ",[[]]";
  EXPECT_TRUE(decode(siblings + "]"));
}

// Open containers are kept on an explicit stack, so this depth costs no native stack, and decoding
// stops at the bracket that passes the limit.
TEST(Decode, MillionOpenBracketsFailAtTheLimit) {
  auto document = decode(std::string(1'000'000, '['));
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().text(), "recursion limit exceeded at line 1 column 128");
}

TEST(Decode, ArenaOverheadStaysBounded) {
  // Objects of every size share geometrically growing blocks: a handful of allocations, and
  // memory reserved for the tree close to what it uses.
  std::string text = "[";
  for (int i = 0; i < 20000; ++i) {
    text += i == 0 ? "{" : ",{";
    // Member counts run from 0 to 11 and then start over, so neighbouring objects never have the
    // same layout and cannot share a key list.
    for (int member = 0; member < i % 12; ++member) {
      text += (member == 0 ? "\"k" : ",\"k") + std::to_string(member) + "\":" + std::to_string(i);
    }
    text += "}";
  }
  text += "]";
  auto document = decode(text);
  ASSERT_TRUE(document);
  // Each object: its values after the address of its key list and, as its layout differs from
  // the previous one's, a key list of its own.
  size_t used = 20000 * sizeof(Value);
  for (Value row : document->root().as_array()) {
    size_t size = row.as_object().size();
    if (size > 0) {
      used +=
          sizeof(const std::string_view*) + size * sizeof(Value) + size * sizeof(std::string_view);
    }
  }
  // Blocks of a fixed size would grow in number with the text, while growing blocks stay few for
  // 20000 objects.
  EXPECT_LT(internal::ValueBits::arena(*document).blocks(), 30u);
  // The allowance is half of the used size, for the unfilled part of the last block, plus 64 KiB
  // so that fixed costs do not matter.
  EXPECT_LT(internal::ValueBits::arena(*document).reserved(), used + used / 2 + (64 << 10));
}

TEST(Decode, StringsOutliveTheText) {
  // The decoder copies every string, with or without escapes: the text may go at once (a window
  // of a text in pieces is reused for the next piece).
  std::string text = R"({"plain":"abc","escaped":"a\nb","keys":[{"k":"x"},{"k":"y"}]})";
  auto document = decode(text);
  // Assigning the same length overwrites the characters in their place, so a view still pointing
  // into the text would read "#" in the checks below.
  text.assign(text.size(), '#');
  ASSERT_TRUE(document);
  EXPECT_EQ(document->root().find("plain")->as_string(), "abc");
  EXPECT_EQ(document->root().find("escaped")->as_string(), "a\nb");
  EXPECT_EQ(compact(*document->root().find("keys")), R"([{"k":"x"},{"k":"y"}])");

  // Moving the Document keeps every view valid.
  Document moved = std::move(*document);
  // Starting from an empty Document makes the next step a move assignment, a separate operation
  // from the move construction above.
  Document target;
  target = std::move(moved);
  EXPECT_EQ(target.root().find("plain")->as_string(), "abc");
  EXPECT_EQ(target.root().find("escaped")->as_string(), "a\nb");
}

// FF and FE are one replacement each, the cut-off E2 82 is a single one, and the encoded surrogate
// ED A0 80 makes three. In the row with "x" after the string, "x" is the sixth byte of the input
// but is reported in column 8, because FF has grown from one byte to three before it.
TEST(Decode, ArbitraryBytesNeverCrash) {
  // Ill-formed UTF-8 reads as U+FFFD per maximal subpart, and positions count the bytes of the
  // repaired text, wherever the first ill-formed sequence stands against the error.
  check({
      {"\"\xFF\xFE\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\"\xC3\"", "\"\xEF\xBF\xBD\""},
      {"\"\xE2\x82\"", "\"\xEF\xBF\xBD\""},
      {"\"a\\n\xF0\x9F\x98\"", "\"a\\n\xEF\xBF\xBD\""},
      {"\"\xC3\xA9\xED\xA0\x80\"", "\"\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"{\"k\xFF\":1}", "{\"k\xEF\xBF\xBD\":1}"},
      {"[\"\xFF\" x]", "error: expected `,` or `]` at line 1 column 8"},
      {"[1 x \"\xFF\"]", "error: expected `,` or `]` at line 1 column 4"},
      {"[\xFF]", "error: expected value at line 1 column 2"},
      {"[1,\xC3\xA9]", "error: expected value at line 1 column 4"},
      {"\xFF", "error: expected value at line 1 column 1"},
      {std::string_view("\0", 1), "error: expected value at line 1 column 1"},
      {std::string_view("[1,\0]", 5), "error: expected value at line 1 column 4"},
      {std::string_view("\"a\0\"", 4),
       "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column "
       "3"},
  });
  // Every prefix of a text that uses every construct fails cleanly or decodes.
  const std::string full =
      R"({"a":[1,-2,3.5e-3,true,false,null,"x\u00e9\ud83d\ude00\n"],"b":{"c":{}},"d":[]})";
  for (size_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE(length);
    auto document = decode(std::string_view(full).substr(0, length));
    // The text is one object that closes with its last byte, so no shorter prefix is complete. A
    // bare number would not do here, since "4" is valid as a prefix of "42".
    EXPECT_EQ(static_cast<bool>(document), length == full.size());
  }
}

}  // namespace
}  // namespace tovra::json
