// The decoder against its two oracles, the plain reference decoder (the same value, or the same
// error text) and nlohmann-json (the same verdict and value where both models define one): for
// records that follow, bend and break the layout of the records before them, for every prefix
// of such texts, and for random edits of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../../bench/pages.h"
#include "../../bench/shapes.h"
#include "json/testing/layout_texts.h"
#include "json/testing/oracles.h"
#include "json/write.h"

namespace tovra::json {
namespace {

// The decoder against both oracles; a failure shows the start of the text.
void expect_same(std::string_view text) {
  std::string why = oracles::disagreement(text);
  EXPECT_EQ(why, "") << "input: " << text.substr(0, 400) << (text.size() > 400 ? "…" : "");
}

const std::vector<std::string>& kTexts = testing_texts::layout_texts();

TEST(DecodeDifferential, RecordsThatBendTheirLayout) {
  for (const std::string& text : kTexts) expect_same(text);
}

TEST(DecodeDifferential, EveryPrefix) {
  for (const std::string& text : kTexts) {
    for (size_t length = 0; length < text.size(); ++length) {
      expect_same(std::string_view(text).substr(0, length));
    }
  }
}

// Random edits of the texts above: bytes replaced, deleted or inserted, drawn from the bytes
// that change the structure most.
TEST(DecodeDifferential, RandomEdits) {
  static constexpr char kBytes[] = "{}[]:,\" \\0123456789.eE-+tfnulrsa\n\x01\x80\xC3\xA9\xFF";
  std::mt19937 random(20261221);
  for (int round = 0; round < 20000; ++round) {
    std::string text = kTexts[random() % kTexts.size()];
    int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = random() % text.size();
      char byte = kBytes[random() % (sizeof kBytes - 1)];
      switch (random() % 3) {
        case 0:
          text[at] = byte;
          break;
        case 1:
          text.erase(at, 1);
          break;
        default:
          text.insert(at, 1, byte);
          break;
      }
    }
    expect_same(text);
  }
}

// Decimal literals of every length and scale, written as fractions, with exponents, with
// trailing zeros: a double that keeps the digits of its literal must print as one that does not.
TEST(DecodeDifferential, DecimalLiterals) {
  std::mt19937_64 random(15);
  // Bare, and as the members of records of one layout (which the decoder reads in line).
  std::string text = "[";
  std::string records = "[";
  for (int i = 0; i < 200000; ++i) {
    if (i > 0) text += ',';
    size_t literal_start = text.size();
    if (random() % 4 == 0) text += '-';
    int digits = 1 + static_cast<int>(random() % 18);
    std::string mantissa;
    for (int d = 0; d < digits; ++d) mantissa += static_cast<char>('0' + random() % 10);
    switch (random() % 3) {
      case 0: {  // a fraction: the point somewhere inside or before the digits
        size_t point = random() % mantissa.size();
        std::string integer = mantissa.substr(0, point);
        integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
        text += (integer.empty() ? "0" : integer) + "." + mantissa.substr(point);
        break;
      }
      case 1: {  // an exponent
        mantissa.erase(0, std::min(mantissa.find_first_not_of('0'), mantissa.size() - 1));
        text += mantissa + (random() % 2 ? "e" : "E-") + std::to_string(random() % 30);
        break;
      }
      default: {  // a fraction with an exponent and trailing zeros
        text += "0." + mantissa + "000e" + std::to_string(static_cast<int>(random() % 40) - 20);
        break;
      }
    }
    std::string literal = text.substr(literal_start);
    records += (i > 0 ? "," : "") + std::string(R"({"n":)") + literal + R"(,"m":)" + literal + "0}";
  }
  text += ']';
  records += ']';
  expect_same(text);
  expect_same(records);
}

// Doubles written in full, as servers write them: in their shortest digits (sixteen or
// seventeen for most), and with sixteen and seventeen significant digits whether or not those
// are the shortest, at every magnitude written in fixed notation and around its powers of two
// and ten; bare and as the members of records. The literals whose digits are the shortest are
// kept as the text: it must be exactly the text the writer would make.
TEST(DecodeDifferential, DoublesWrittenInFull) {
  std::mt19937_64 random(1712);
  std::vector<double> doubles;
  for (int i = 0; i < 60000; ++i) {
    // A magnitude from 1e-5 up to 1e16, and a mantissa of every bit.
    double unit = std::ldexp(static_cast<double>(random() >> 11), -53);  // [0, 1)
    doubles.push_back(std::pow(10.0, -5 + static_cast<int>(random() % 21)) * (1 + 9 * unit));
  }
  for (int exponent = -16; exponent <= 53; ++exponent) {
    double power = std::ldexp(1.0, exponent);
    doubles.insert(doubles.end(),
                   {power, std::nextafter(power, 0.0), std::nextafter(power, 1e300)});
  }
  for (int exponent = -5; exponent <= 15; ++exponent) {
    double power = std::pow(10.0, exponent);
    doubles.insert(doubles.end(), {std::nextafter(power, 0.0), std::nextafter(power, 1e300)});
  }
  std::string bare = "[";
  std::string records = "[";
  auto fixed = [](double value, int significant) {
    int places = significant - 1 - static_cast<int>(std::floor(std::log10(value)));
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places < 1 ? 1 : places, value);
    return std::string(text);
  };
  for (size_t i = 0; i < doubles.size(); ++i) {
    double value = i % 3 == 0 ? -doubles[i] : doubles[i];
    std::string shortest = format_double(value);
    std::string seventeen = (value < 0 ? "-" : "") + fixed(std::fabs(value), 17);
    std::string sixteen = (value < 0 ? "-" : "") + fixed(std::fabs(value), 16);
    for (const std::string& literal : {shortest, seventeen, sixteen}) {
      bare += (bare.size() > 1 ? "," : "") + literal;
    }
    records += (i > 0 ? "," : "") + std::string(R"({"a":)") + shortest + R"(,"b":)" + seventeen +
               R"(,"c":)" + sixteen + "}";
  }
  expect_same(bare + "]");
  expect_same(records + "]");
}

// Records with lists at the nesting limit: a list inside a record at the deepest level is one
// container too many, in the first record and in the ones that repeat its keys.
TEST(DecodeDifferential, ListsInRecordsAtTheNestingLimit) {
  for (size_t outer : {125, 126}) {
    for (std::string_view list : {R"(["a","b"])", "[]"}) {
      std::string records =
          std::string(R"({"g":"x","n":1},{"g":)") + std::string(list) + R"(,"n":2})";
      expect_same(std::string(outer, '[') + records + std::string(outer, ']'));
    }
  }
}

// Long runs of one layout, then a departure deep in the array: the shared keys and member
// orders must give way wherever it happens.
TEST(DecodeDifferential, DepartureAfterManyRecords) {
  std::string records = "[";
  for (int i = 0; i < 5000; ++i) {
    if (i > 0) records += ',';
    records += R"({"id":)" + std::to_string(i) + R"(,"tags":[{"k":"v"}],"name":"n"})";
  }
  for (std::string_view tail :
       {std::string_view(R"(,{"id":1,"tags":[],"nam":"n"}])"),
        std::string_view(R"(,{"id":1,"tags":[{"k":"v","j":1}],"name":"n"}])"),
        std::string_view(R"(,{"id":1,"tags":[{"k":"v"}]}])"),
        std::string_view(R"(,{"id":1,"tags":[{"k":"v"}],"name":"n","x":2}])"),
        std::string_view(R"(,{"id":1,"tags":[{"k":"v"}],"name":"n"}])")}) {
    expect_same(records + std::string(tail));
  }
}

// Strings far longer than the unescaping buffer's first room, escapes, non-ASCII characters and
// ill-formed bytes all along them, alone and as members of records.
TEST(DecodeDifferential, LongEscapedStrings) {
  std::string piece = "abc\\n\\u00e9\\\"x\xC3\xA9 \\ud83d\\ude00\\/\xE2\x82\xAC\\t";
  std::string transcript;
  for (int i = 0; i < 20000; ++i) transcript += piece;
  std::string broken = transcript;
  for (size_t at = 777; at < broken.size(); at += 7919) broken[at] = '\xFF';
  for (const std::string& text : {transcript, broken}) {
    expect_same("\"" + text + "\"");
    expect_same(R"([{"id":1,"t":")" + text + R"("},{"id":2,"t":")" + text + R"("}])");
  }
  expect_same("\"" + transcript + "\\x\"");
}

// Escaped strings of every length one after another, so that the strings' storage runs out in
// the middle of many of them, at every offset: each is unescaped in place where it is to stay,
// and moved whole when the room ends first; none may lose or take the bytes of another.
TEST(DecodeDifferential, EscapedStringsOfEveryLengthInARow) {
  static constexpr std::string_view kPieces[] = {
      "ab", "\\n", "\\u00e9", "\xC3\xA9", "\\/", "\\ud83d\\ude00", "0123456789abcdef", "\\\""};
  std::mt19937 random(2112);
  std::string bare = "[";
  std::string records = "[";
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    size_t length = static_cast<size_t>(i) % 600;
    while (text.size() < length) text += kPieces[random() % std::size(kPieces)];
    bare += (i > 0 ? ",\"" : "\"") + text + "\"";
    records += (i > 0 ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"t":")" +
               text + R"(","u":"\/)" + std::to_string(i) + "\"}";
  }
  expect_same(bare + "]");
  expect_same(records + "]");
}

// Objects of every size around the bounds of the member-order table and of the small sort, their
// keys in any order and repeated, each object written twice in a row and then with its keys
// moved: an order looked up must be the order of those very keys.
TEST(DecodeDifferential, ObjectsOfEverySizeAndOrder) {
  std::mt19937 random(7351);
  std::string text = "[";
  for (size_t size = 0; size <= 40; ++size) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < size; ++i) keys.push_back("k" + std::to_string(random() % (size + 3)));
    for (int variant = 0; variant < 6; ++variant) {
      std::string object = "{";
      for (size_t i = 0; i < keys.size(); ++i)
        object += (i > 0 ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(random() % 100);
      object += "}";
      text += (text.size() > 1 ? "," : "") + object + "," + object;
      std::shuffle(keys.begin(), keys.end(), random);
    }
  }
  expect_same(text + "]");
}

// More distinct keys than the key table holds, coming back after others took their places.
TEST(DecodeDifferential, MoreKeysThanTheTableHolds) {
  std::string text = "[";
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 6000; ++i) {
      text += (text.size() > 1 ? ",{\"key" : "{\"key") + std::to_string(i) +
              "\":" + std::to_string(round) + ",\"a\":1,\"key" + std::to_string((i * 7) % 6000) +
              "\":2}";
    }
  }
  expect_same(text + "]");
}

// Characters of every form and length at every place against the 16-byte blocks the decoder
// reads strings in, whole, cut short by the end of the string, an escape or another character,
// and in keys: each block's well-formed prefix is taken at once, the rest one character at a
// time.
TEST(DecodeDifferential, CharactersAcrossBlocks) {
  static constexpr std::string_view kCharacters[] = {
      "\xC3\xA9",     "\xDF\xBF",         "\xE2\x80\x94", "\xEF\xBF\xBD", "\xE0\xA4\x85",
      "\xED\x9F\xBF", "\xF0\x9F\x93\x8A", "\xC3",         "\xE2\x80",     "\xF0\x9F\x93",
      "\xC0\xAF",     "\xED\xA0\x80",     "\x80",         "\xFF"};
  for (std::string_view character : kCharacters) {
    for (size_t offset = 0; offset < 20; ++offset) {
      std::string before(offset, 'a');
      for (std::string_view after : {"", "b", "\\n", "\xC3\xA9xyz", "bbbbbbbbbbbbbbbbbb"}) {
        std::string text = before + std::string(character) + std::string(after);
        expect_same("\"" + text + "\"");
        expect_same("{\"" + text + "\":1,\"k\":\"" + text + text + "\"}");
      }
    }
  }
}

// Strings of every length up to a few hundred bytes, one after the other in one text, so that
// each block of the strings' memory ends inside some of them, at every place against their
// 16-byte blocks: a string is laid down where it will stay while it is read, and one that does
// not fit what is left of the block is copied into the next.
TEST(DecodeDifferential, StringsAcrossTheEndsOfTheStringsMemory) {
  std::string text = "[";
  for (size_t length = 0; length < 700; ++length) {
    std::string ascii(length / 2, static_cast<char>('a' + length % 26));
    // A character that the block scan leaves to the byte path, mid-string, every third time.
    std::string middle = length % 3 == 0 ? "\xF0\x9F\x93\x8A" : length % 3 == 1 ? "\xC3\xA9" : "";
    text += (length == 0 ? "\"" : ",\"") + ascii + middle + ascii.substr(0, length % 19) + "\"";
  }
  expect_same(text + "]");
  expect_same("{\"k\":" + text + "],\"l\":" + text + "]}");
}

// The answers of every shape the benchmarks generate, at sizes (and, for the shapes of the
// second generator, seeds) of the tests' own, compact and indented by a server, whole and cut
// short.
TEST(DecodeDifferential, BenchmarkShapes) {
  const std::string pages[] = {bench::users_page(300),
                               bench::mixed_users_page(300),
                               bench::audit_log_page(400),
                               bench::sessions_page(20),
                               bench::mcp_tool_schemas(120, 17),
                               bench::varied_audit_log(500, 23),
                               bench::indented(bench::mixed_users_page(150)),
                               bench::indented(bench::mcp_tool_schemas(40, 29))};
  for (const std::string& page : pages) {
    EXPECT_TRUE(decode(page)) << page.substr(0, 200);
    expect_same(page);
    expect_same(std::string_view(page).substr(0, page.size() * 2 / 3));
  }
}

}  // namespace
}  // namespace tovra::json
