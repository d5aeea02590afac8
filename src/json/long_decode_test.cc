// Long arrays: the same values and the same errors, at the same places, as short ones.
#include <gtest/gtest.h>

#include <string>

#include "json/decode.h"
#include "json/write.h"

namespace tovra::json {
namespace {

// Long enough to cross many arena blocks and output buffers.
constexpr size_t kLong = size_t{8} << 20;

// `count` records, compact and with their keys in order, so that a faithful decoding writes
// the same text back. `name` is the text of each record's string member.
std::string records(size_t count, std::string_view name) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += "{\"id\":";
    text += std::to_string(i);
    text += ",\"name\":\"";
    text += name;
    text += "\",\"tags\":[{\"k\":true},{\"k\":null}]}";
  }
  text += ']';
  return text;
}

size_t count_for(size_t bytes, std::string_view name) {
  return bytes / (records(2, name).size() / 2);
}

std::string outcome(const std::string& text) {
  auto document = decode(std::string_view(text));
  if (!document) return "error: " + document.error().text();
  return compact(document->root());
}

TEST(LongDecode, LongArrayReadsBackTheSame) {
  std::string text = records(count_for(kLong, "Zoé"), "Zoé");
  EXPECT_TRUE(outcome(text) == text);
}

TEST(LongDecode, ArrayInsideAnObject) {
  std::string text = "{\"a\":1,\"users\":" + records(count_for(kLong, "x"), "x") + ",\"z\":[]}";
  EXPECT_TRUE(outcome(text) == text);
}

// Millions of small elements: the elements of open lists outgrow any heap block, into memory
// of their own that grows by moving (here with a list open before the long one, and one after).
TEST(LongDecode, MillionsOfSmallElements) {
  std::string text = "[[1,2],[";
  for (int i = 0; i < 2000000; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(i % 10);
  }
  text += "],[3]]";
  EXPECT_TRUE(outcome(text) == text);
}

TEST(LongDecode, IndentedText) {
  std::string compact_text = records(count_for(kLong / 2, "x"), "x");
  auto document = decode(std::string_view(compact_text));
  ASSERT_TRUE(document.has_value());
  std::string indented = pretty(document->root());
  ASSERT_GT(indented.size(), kLong / 2);
  EXPECT_TRUE(outcome(indented) == compact_text);
}

TEST(LongDecode, NestedRecordsShapedLikeTheirParents) {
  std::string text = "[";
  for (size_t i = 0; text.size() < kLong; ++i) {
    if (i > 0) text += ',';
    text += "{\"id\":" + std::to_string(i) + ",\"kids\":[";
    for (int k = 0; k < 20; ++k)
      text += std::string(k > 0 ? "," : "") + "{\"id\":" + std::to_string(k) + "}";
    text += "]}";
  }
  text += ']';
  EXPECT_TRUE(outcome(text) == text);
}

TEST(LongDecode, StringsThatLookLikeElementBoundaries) {
  // Lists of lists: every string holds what looks like the place between two elements.
  std::string text = "[";
  for (size_t i = 0; text.size() < kLong; ++i) {
    if (i > 0) text += ',';
    text += "[\"a],[b\",\"],[\"," + std::to_string(i) + "]";
  }
  text += ']';
  EXPECT_TRUE(outcome(text) == text);
}

TEST(LongDecode, UnsortedAndRepeatedKeys) {
  std::string text = "[";
  std::string expected = "[";
  for (size_t i = 0; i < kLong / 24; ++i) {
    if (i > 0) {
      text += ',';
      expected += ',';
    }
    text += "{\"b\":1,\"a\":2,\"b\":3}";
    expected += "{\"a\":2,\"b\":3}";
  }
  text += ']';
  expected += ']';
  EXPECT_TRUE(outcome(text) == expected);
}

TEST(LongDecode, ErrorNearTheEndIsReportedWhereItIs) {
  std::string text = records(count_for(kLong, "x"), "x");
  text.insert(text.size() - 1, ",{\"id\":tru}");
  // The offending byte is the closing brace, just before the closing bracket.
  std::string expected =
      "error: expected ident at line 1 column " + std::to_string(text.size() - 1);
  EXPECT_EQ(outcome(text), expected);
}

TEST(LongDecode, ErrorInTheMiddleIsReportedWhereItIs) {
  std::string text = records(count_for(kLong, "x"), "x");
  size_t middle = text.find("},{", text.size() / 2);
  text.insert(middle + 1, ",\n");  // `},\n,{`: a value is missing
  EXPECT_EQ(outcome(text), "error: expected value at line 2 column 1");
}

TEST(LongDecode, UnterminatedLongArray) {
  std::string text = records(count_for(kLong, "x"), "x");
  text.pop_back();
  EXPECT_EQ(outcome(text),
            "error: EOF while parsing a list at line 1 column " + std::to_string(text.size()));
}

TEST(LongDecode, DepthLimitCountsTheEnclosingArray) {
  // The long array is one level deep; an element with 126 levels of its own reaches 127 in all.
  std::string deep = std::string(126, '[') + std::string(126, ']');
  std::string text = records(count_for(kLong, "x"), "x");
  text.insert(text.size() - 1, "," + deep);
  EXPECT_TRUE(outcome(text) == text);

  text = records(count_for(kLong, "x"), "x");
  size_t at = text.size() - 1 + 1;  // the first bracket of the too-deep element, after the comma
  text.insert(text.size() - 1, "," + std::string(127, '[') + std::string(127, ']'));
  EXPECT_EQ(outcome(text),
            "error: recursion limit exceeded at line 1 column " + std::to_string(at + 127));
}

}  // namespace
}  // namespace tovra::json
