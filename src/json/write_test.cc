// Writer cases: escaping, number formatting, compact and indented layout, round trips.
#include "json/write.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "json/decode.h"
#include "json/internal/number_format.h"
#include "json/testing/reference_decoder.h"

namespace tovra::json {
namespace {

// Each row fixes one exact text, with values on both sides of every switch in layout: 1e15 is
// still written in full while 1e16 takes an exponent, and 1e-5 is "0.00001" while 1e-6 stays
// "1e-6". The three non-finite rows expect the word null without quotation marks.
TEST(FormatDouble, ShortestRoundTripInRyuLayout) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Naming the list type lets each row be a bare pair of braces. Two rows look odd but are right:
  // 9007199254740993.0 has no double of its own, so the literal is already ...992 before the call;
  // 1234567890123456.7 is held as ...456.75, to which both .7 and .8 read back, and .8 is the
  // expected choice.
  for (const Case& c : std::initializer_list<Case>{
           {1.0, "1.0"},
           {0.25, "0.25"},
           {0.0, "0.0"},
           {-0.0, "-0.0"},
           {100.0, "100.0"},
           {1.5, "1.5"},
           {-2.5, "-2.5"},
           {0.1, "0.1"},
           {1e15, "1000000000000000.0"},
           {9007199254740993.0, "9007199254740992.0"},
           {1234567890123456.7, "1234567890123456.8"},
           {1e16, "1e16"},
           {1.5e16, "1.5e16"},
           {123456789012345680.0, "1.2345678901234568e17"},
           {1e-5, "0.00001"},
           {1.25e-5, "0.0000125"},
           {-1e-5, "-0.00001"},
           {1e-6, "1e-6"},
           {1.5e-7, "1.5e-7"},
           {1.2345e-300, "1.2345e-300"},
           {1e308, "1e308"},
           {1.7976931348623157e308, "1.7976931348623157e308"},
           {-1.7976931348623157e308, "-1.7976931348623157e308"},
           {5e-324, "5e-324"},
           {2.2250738585072014e-308, "2.2250738585072014e-308"},
           {std::numeric_limits<double>::infinity(), "null"},
           {-std::numeric_limits<double>::infinity(), "null"},
           {std::numeric_limits<double>::quiet_NaN(), "null"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_double(c.value), c.text);
  }
}

TEST(FormatDouble, ReadsBackToTheSameValue) {
  // A spread of magnitudes and digit counts, both signs, across the notation boundaries.
  double value = 5e-324;
  for (int i = 0; i < 2000; ++i) {
    for (double sample : {value, -value, value * 1.0000000000000002, value / 3}) {
      if (!std::isfinite(sample)) continue;
      std::string text = format_double(sample);
      SCOPED_TRACE(text);
      auto document = decode(text);
      ASSERT_TRUE(document);
      // The comparison is exact equality, not nearness, so a text that reads back as the
      // neighbouring double fails.
      EXPECT_EQ(document->root().as_double(), sample);
    }
    value *= 1.43;
  }
}

// Numbers as read from a text: integers in every digit count and at the type limits, and
// decimals in each layout (kept digits or text, and not), written by format_number() as by the
// general formatters, and measured by number_length() as written.
TEST(FormatNumber, AgreesWithTheGeneralFormatters) {
  // Besides the limits of the signed and unsigned 64-bit types, the list holds texts that are not
  // in shortest form, such as "1.50" and "12.3450". Those cannot be copied through as read; they
  // have to come out as 1.5 and 12.345.
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "7",
                                    "-7",
                                    "18446744073709551615",
                                    "-9223372036854775808",
                                    "9223372036854775807",
                                    "0.00001",
                                    "0.000012",
                                    "0.0000099",
                                    "1.0",
                                    "80.0",
                                    "62.13",
                                    "-62.13",
                                    "0.5",
                                    "-0.5",
                                    "0.2457",
                                    "99999999999999.9",
                                    "1.00000000000001",
                                    "123456789.123456",
                                    "1.5e3",
                                    "12345678.12345678",
                                    "1.50",
                                    "-1.50",
                                    "-0.0",
                                    "0.0",
                                    "-0.00001",
                                    "0.000001",
                                    "1e5",
                                    "-1",
                                    "1234567",
                                    "12345678",
                                    "-123456",
                                    "-1234567",
                                    "1.23456",
                                    "12.3450"};
  uint64_t power = 1;
  for (int digits = 1; digits <= 20; ++digits) {
    // The four values sit around each change of digit count: for power 1000 they are 1000, 999,
    // 1001 and 3007. At the last power, 10^19, the product passes 2^64 and wraps, which is well
    // defined for unsigned numbers and simply gives another 64-bit integer to test.
    for (uint64_t n : {power, power - 1, power + 1, power * 3 + 7}) {
      texts.push_back(std::to_string(n));
      // The negative twin is added only where the magnitude fits a signed 64-bit integer, so that
      // it remains an integer of the signed type. The least value, whose magnitude is one more, is
      // in the list above.
      if (n <= uint64_t{INT64_MAX}) texts.push_back("-" + std::to_string(n));
    }
    // The guard leaves `power` at 10^19 in the last round, as 10^20 does not fit in 64 bits.
    if (digits < 20) power *= 10;
  }
  // Decimals of every split of up to 16 digits between the two sides of the point.
  uint64_t state = 42;
  for (int i = 0; i < 20000; ++i) {
    // A linear congruential step from a fixed start, wrapping modulo 2^64, so every run tests the
    // same 20000 texts and a failure can be repeated.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    size_t count = 1 + (state >> 33) % 16;
    // `point` is less than `count`, which leaves at least one digit after the point, as JSON
    // requires.
    size_t point = (state >> 40) % count;
    std::string digits = std::to_string(state >> 1).substr(0, count);
    // With digits 12345, point 2 gives "12.345", while point 0 and three extra zeros give
    // "0.00012345". The zeros, up to five of them, push small numbers across the 1e-5 boundary
    // between the two notations. Every third text is negative.
    std::string text = (i % 3 == 0 ? "-" : "") + (point == 0 ? "0" : digits.substr(0, point)) +
                       "." + (point == 0 ? std::string((state >> 20) % 6, '0') : std::string()) +
                       digits.substr(point);
    texts.push_back(text);
  }
  // Alone, in a record of a list (the decoder's fast path, which keeps short literals as the
  // written text) and in a list of numbers (its general path).
  std::vector<std::pair<std::string, std::string>> cases;
  for (const std::string& text : texts) {
    cases.emplace_back(text, text);
    // The first record has the same keys as the second, so the number under test is met in a
    // layout that has already been seen once.
    cases.emplace_back(text, R"([{"n":1,"s":"x"},{"n":)" + text + R"(,"s":"a padding string"}])");
    cases.emplace_back(text, "[1, " + text + R"(, "a padding string"])");
  }
  for (const auto& [text, whole] : cases) {
    SCOPED_TRACE(whole);
    auto document = decode(whole);
    ASSERT_TRUE(document);
    Value value = document->root();
    if (value.is_array()) {
      // Both kinds of list keep the number under test in element 1: directly in the list of
      // numbers, under "n" in the list of records. A text decoded alone is no array and is used as
      // it is.
      Value second = value.as_array()[1];
      value = second.is_object() ? *second.find("n") : second;
    }
    // The expectation is worked out from the decoded value and not from the source text, because
    // the two may differ: "1.50" has to be written as 1.5.
    std::string expected;
    if (value.kind() == Kind::Double) {
      expected = format_double(value.as_double());
    } else {
      // The longest 64-bit integers, 18446744073709551615 and -9223372036854775808, take 20
      // characters, so to_chars cannot run out of room here and its error code needs no check. It
      // adds no terminating null, hence the assignment from a pair of pointers.
      char buffer[32];
      char* end = value.kind() == Kind::Unsigned
                      ? std::to_chars(buffer, buffer + 32, value.as_unsigned()).ptr
                      : std::to_chars(buffer, buffer + 32, value.as_signed()).ptr;
      expected.assign(buffer, end);
    }
    char buffer[internal::kMaxNumberLength];
    size_t length = internal::format_number(value, buffer);
    EXPECT_EQ(std::string_view(buffer, length), expected);
    // Measuring is held to the same expectation as writing, so the two cannot drift apart
    // unnoticed.
    EXPECT_EQ(internal::number_length(value), expected.size());
  }
}

TEST(WriteString, Escaping) {
  struct Case {
    std::string_view input;
    std::string_view output;
  };
  // The row with control characters passes its length of 4 explicitly, since a view made from the
  // bare literal would end at the leading null byte. The slash, DEL and the two-, three- and
  // four-byte UTF-8 sequences must pass unchanged.
  for (const Case& c : std::initializer_list<Case>{
           {"", R"("")"},
           {"plain", R"("plain")"},
           {"a\"b\\c/d", R"("a\"b\\c/d")"},
           {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
           {std::string_view("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
           {"\x0b", R"("\u000b")"},
           {" \x7F~", "\" \x7F~\""},
           {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
           {"0123456789abcdef\"0123456789abcdef", R"("0123456789abcdef\"0123456789abcdef")"},
           {"0123456789abcdefghij\n", R"("0123456789abcdefghij\n")"},
       }) {
    SCOPED_TRACE(std::string(c.input));
    std::string out;
    {
      // The Writer lives in a block of its own because it may hold text in its buffer; `out` is
      // compared only after the Writer is gone.
      Writer writer(&out);
      write_string(c.input, writer);
    }
    EXPECT_EQ(out, c.output);
  }
}

TEST(WriteString, EscapesAtEveryOffset) {
  // The word-at-a-time search for bytes to escape, including its overlapping last word, must
  // find each one wherever it falls and lose no byte around it.
  struct Special {
    char byte;
    std::string_view escape;
  };
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t position = 0; position < length; ++position) {
      // Three of the escapes are two characters long and one is six, so the output shifts by
      // different amounts against the input.
      for (Special special : {Special{'"', "\\\""}, Special{'\\', "\\\\"}, Special{'\n', "\\n"},
                              Special{'\x01', "\\u0001"}}) {
        std::string text(length, 'a');
        text[position] = special.byte;
        text += "bcdefghij";  // a clean run after the escape, longer than a word
        // For length 3, position 1 and a quotation mark, the input is a"abcdefghij and the
        // expected text is "a\"abcdefghij", its outer quotation marks included.
        std::string expected = "\"" + std::string(position, 'a') + std::string(special.escape) +
                               std::string(length - position - 1, 'a') + "bcdefghij\"";
        SCOPED_TRACE(expected);
        std::string out;
        {
          Writer writer(&out);
          write_string(text, writer);
        }
        EXPECT_EQ(out, expected);
      }
    }
  }
}

// Long strings with escapes close together, as transcripts have them: two in one block at
// every pair of places, then dense random texts; through write_string and through the compact
// and indented writers of a decoded tree, where strings go out in 16-byte blocks.
TEST(WriteString, EscapesCloseTogetherInLongStrings) {
  constexpr std::string_view kStops = "\"\\\n\t\r\b\f\x01\x1f";
  // The ASSERT macros in this lambda return from the lambda alone. The callers therefore wrap it
  // in ASSERT_NO_FATAL_FAILURE, which ends the test at the first bad text instead of going on
  // through thousands more.
  auto check = [](const std::string& text) {
    std::string expected = reference::quoted_string(text);
    std::string out;
    {
      Writer writer(&out);
      write_string(text, writer);
    }
    ASSERT_EQ(out, expected);
    // The expected text is itself valid JSON, so decoding it yields the original string in a tree
    // for the two tree writers.
    auto document = decode("[" + expected + "]");
    ASSERT_TRUE(document) << document.error().text();
    std::string compact_out, pretty_out;
    {
      Writer compact_writer(&compact_out);
      write_compact(document->root(), compact_writer);
      Writer pretty_writer(&pretty_out);
      write_pretty(document->root(), pretty_writer);
    }
    ASSERT_EQ(compact_out, "[" + expected + "]");
    ASSERT_EQ(pretty_out, "[\n  " + expected + "\n]");
  };
  // The lengths lie on and around multiples of 16: 47, 48 and 49 straddle three blocks, and 70
  // leaves a tail of six bytes.
  for (size_t length : {32, 33, 47, 48, 49, 64, 70}) {
    for (size_t first = 0; first < length; ++first) {
      for (size_t second = first + 1; second < length; ++second) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
        // The two indices agree only when `first` is a multiple of the nine stops, so most pairs
        // mix two different escapes: places 1 and 2 get a tab and a line feed.
        text[first] = kStops[(first + second) % kStops.size()];
        text[second] = kStops[second % kStops.size()];
        SCOPED_TRACE(reference::quoted_string(text));
        ASSERT_NO_FATAL_FAILURE(check(text));
      }
    }
  }
  // The seed is fixed and the raw output of the engine is reduced with %, because the standard
  // defines the engine's sequence exactly but leaves that of its distributions open.
  std::mt19937 random(20261221);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    size_t length = random() % 300;
    // At density 1 every character is a stop, the case in which the text grows the most.
    unsigned density = 1 + random() % 8;  // one stop in `density` characters, on average
    while (text.size() < length) {
      unsigned pick = static_cast<unsigned>(random());
      // The low bits decide what kind of character comes next and the bits from 8 up decide which
      // one. The two-byte é may carry the text one byte past `length`, which does no harm.
      if (pick % density == 0) {
        text += kStops[(pick >> 8) % kStops.size()];
      } else if (pick % 7 == 1) {
        text += "\xC3\xA9";
      } else {
        text += static_cast<char>('a' + (pick >> 8) % 26);
      }
    }
    SCOPED_TRACE(reference::quoted_string(text));
    ASSERT_NO_FATAL_FAILURE(check(text));
  }
}

TEST(Write, CompactAndPrettyLayout) {
  struct Case {
    std::string_view input;
    std::string_view compact;
    std::string_view pretty;
  };
  // The row with "b" before "a" shows that members are written in key order, not in the order they
  // were read. Empty containers stay on one line in the indented form as well.
  for (const Case& c : std::initializer_list<Case>{
           {"[]", "[]", "[]"},
           {"{}", "{}", "{}"},
           {"7", "7", "7"},
           {"-7", "-7", "-7"},
           {"\"s\"", "\"s\"", "\"s\""},
           {"[1, 2]", "[1,2]", "[\n  1,\n  2\n]"},
           {R"({"b": [], "a": {}})", R"({"a":{},"b":[]})", "{\n  \"a\": {},\n  \"b\": []\n}"},
           {R"({"z":{"y":[true,null,{"x":1.50}]}})", R"({"z":{"y":[true,null,{"x":1.5}]}})",
            "{\n  \"z\": {\n    \"y\": [\n      true,\n      null,\n      {\n        \"x\": 1.5\n"
            "      }\n    ]\n  }\n}"},
           {R"({"k\n":"v\u0007"})", R"({"k\n":"v\u0007"})", "{\n  \"k\\n\": \"v\\u0007\"\n}"},
       }) {
    SCOPED_TRACE(std::string(c.input));
    auto document = decode(c.input);
    ASSERT_TRUE(document);
    EXPECT_EQ(compact(document->root()), c.compact);
    EXPECT_EQ(pretty(document->root()), c.pretty);
    std::string through_writer;
    {
      Writer writer(&through_writer);
      write_compact(document->root(), writer);
      // The bar between the two texts shows that write_compact has passed on all its text by the
      // time it returns; anything held back would land after the bar.
      writer.put('|');
      write_pretty(document->root(), writer);
    }
    EXPECT_EQ(through_writer, std::string(c.compact) + "|" + std::string(c.pretty));
    TextLength length = compact_length(document->root());
    EXPECT_EQ(length.bytes, c.compact.size());
  }
}

TEST(Write, CompactLengthCountsCharacters) {
  auto document = decode("{\"\xC3\xA9\":[\"\xE2\x82\xAC\\n\",1.5]}");
  ASSERT_TRUE(document);
  EXPECT_EQ(compact(document->root()), "{\"\xC3\xA9\":[\"\xE2\x82\xAC\\n\",1.5]}");
  TextLength length = compact_length(document->root());
  // The text is {"é":["€\n",1.5]} with the line feed as a two-character escape, and it is the
  // written form that counts. é takes two bytes and € three, so 20 bytes make 20 - 1 - 2 = 17
  // characters.
  EXPECT_EQ(length.bytes, 20u);
  EXPECT_EQ(length.characters, 17u);
}

TEST(Write, RoundTrips) {
  // Compact text of a decoded text decodes to the same compact text; pretty text too.
  for (std::string_view text : {
           R"({"a":[1,-2,3.5e-3,true,false,null,"x\u00e9\ud83d\ude00\n\u001f"],"b":{"c":{}}})",
           R"([18446744073709551615,-9223372036854775808,-0,1e300,0.1,"\"\\/"])",
           R"({"":"","\u0000":[[],[{}]]})",
       }) {
    SCOPED_TRACE(std::string(text));
    auto first = decode(text);
    ASSERT_TRUE(first);
    std::string once = compact(first->root());
    auto second = decode(once);
    ASSERT_TRUE(second);
    // The comparison is with the first output rather than the input, which contains forms the
    // writer changes: 3.5e-3 becomes 0.0035 and \/ becomes a plain slash. One pass must reach a
    // form that further passes leave alone.
    EXPECT_EQ(compact(second->root()), once);
    auto third = decode(pretty(first->root()));
    ASSERT_TRUE(third);
    EXPECT_EQ(compact(third->root()), once);
  }
}

TEST(Write, LongOutputsPassThroughTheWriterWhole) {
  // Larger than the staging and Writer buffers together, with pieces straddling their edges.
  Document document;
  std::vector<Value> items;
  // The strings run from 2 to 38 bytes in a cycle of 37, an odd number, so their ends keep falling
  // at different places relative to a buffer edge, sometimes inside the two bytes of é.
  for (int i = 0; i < 30000; ++i)
    items.push_back(document.string(std::string(i % 37, 'x') + "\u00e9"));
  // One string of 200000 bytes makes a single piece far longer than its neighbours.
  items.push_back(document.string(std::string(200000, 'y')));
  Value array = document.array(items);
  std::string through_writer;
  {
    Writer writer(&through_writer);
    write_pretty(array, writer);
    write_compact(array, writer);
  }
  // The string-returning functions give the expectation, so the two kinds of output must agree
  // byte for byte.
  EXPECT_EQ(through_writer, pretty(array) + compact(array));
  EXPECT_EQ(compact_length(array).bytes, compact(array).size());
}

// Records of one layout go to the staging buffer in one piece each; they must read exactly as
// written piece by piece (the plain string sink), whatever their values hold.
TEST(Write, RecordsInOnePieceAsPieceByPiece) {
  const std::string long_plain(40000, 'p');
  // The backslash and n are a JSON escape, decoded to a line feed, so the only character to escape
  // comes after 7000 plain ones.
  const std::string long_escaped = std::string(7000, 'e') + "\\n";
  std::string text = "[";
  const std::string values[] = {
      R"("plain","x":1)",
      R"("caf\u00e9 \"q\" \\ \/ \t","x":-2)",
      R"("\u0001\u001f","x":1.5)",
      R"("","x":0.1)",
      R"(null,"x":true)",
      R"(false,"x":1e300)",
      R"(12345678901234567890,"x":-0.0)",
      R"("é€😀","x":[1,{"y":2}])",
      R"({"z":null},"x":{})",
      "\"" + long_plain + "\",\"x\":3",
      "\"" + long_escaped + "\",\"x\":4",
      R"("a","x":1.7976931348623157e308)",
      // Arrays whose elements are written in stretches too, one too long for a stretch.
      "[\"a\",\"" + long_plain + "\",3,[\"" + long_escaped + "\"],[],{}],\"x\":[null,[true]]",
  };
  // Repeating the 13 values three times brings each of them back after the layout has become
  // familiar, and puts long and short records next to each other.
  for (int round = 0; round < 3; ++round) {
    for (const std::string& value : values) {
      if (text.size() > 1) text += ',';
      // Each value text closes "b" and carries the whole member "x" with it, so all 39 records
      // have the keys b, x and a. They are read in that order and written as a, b, x.
      text += R"({"b":)" + value + R"(,"a":"k"})";
    }
  }
  text += ']';
  auto document = decode(text);
  ASSERT_TRUE(document) << document.error().text();
  std::string staged;
  {
    Writer writer(&staged);
    write_pretty(document->root(), writer);
  }
  EXPECT_EQ(staged, pretty(document->root()));
  // The comparison above would pass if both ways of writing made the same mistake; these two
  // searches pin down the actual text of an escaped value.
  EXPECT_NE(staged.find("\"b\": \"caf\u00e9 \\\"q\\\" \\\\ / \\t\""), std::string::npos);
  EXPECT_NE(staged.find("\"b\": \"\\u0001\\u001f\""), std::string::npos);
}

// A record in a known layout whose value nests deeper than anything written before it.
TEST(Write, RepeatedLayoutWithDeeperValue) {
  // The third record has the same single key as the two before it, but its value goes four
  // containers further down. The fourth record checks that writing returns to the shallow level
  // afterwards.
  auto document = decode(R"([{"a":1},{"a":2},{"a":{"b":{"c":[{"d":1}]}}},{"a":3}])");
  ASSERT_TRUE(document);
  std::string staged;
  {
    Writer writer(&staged);
    write_pretty(document->root(), writer);
  }
  EXPECT_EQ(staged, pretty(document->root()));
  EXPECT_NE(staged.find("\"d\": 1"), std::string::npos);
}

TEST(Write, DeepNestingIsWrittenInFull) {
  std::string text = std::string(127, '[') + std::string(127, ']');
  auto document = decode(text);
  ASSERT_TRUE(document);
  EXPECT_EQ(compact(document->root()), text);
  std::string indented = pretty(document->root());
  // The innermost of the 127 arrays is empty and has 126 around it, so it stands as [] on a line
  // of its own after 2 * 126 = 252 spaces.
  EXPECT_NE(indented.find("\n" + std::string(2 * 126, ' ') + "[]\n"), std::string::npos);
  // The last character is the outermost bracket, as the indented form has no final newline.
  EXPECT_EQ(indented.back(), ']');
}

}  // namespace
}  // namespace tovra::json
