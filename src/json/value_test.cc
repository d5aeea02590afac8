// Value and Document: built values, key order, duplicate keys, lifetime across moves.
#include "json/value.h"

#include <gtest/gtest.h>

#include <string>

#include "json/write.h"

namespace tovra::json {
namespace {

TEST(Value, ScalarsAndKinds) {
  EXPECT_EQ(Value().kind(), Kind::Null);
  EXPECT_TRUE(Value::null().is_null());
  EXPECT_EQ(Value::boolean(true).as_boolean(), true);
  // The kind follows the sign, not the factory called: zero and above become Unsigned, and only
  // negative numbers become Signed.
  EXPECT_EQ(Value::integer(5).kind(), Kind::Unsigned);
  EXPECT_EQ(Value::integer(0).kind(), Kind::Unsigned);
  EXPECT_EQ(Value::integer(-5).kind(), Kind::Signed);
  EXPECT_EQ(Value::integer(-5).as_signed(), -5);
  EXPECT_EQ(Value::unsigned_integer(UINT64_MAX).as_unsigned(), UINT64_MAX);
  EXPECT_EQ(Value::floating(2.5).as_double(), 2.5);
  // The magnitude here is 2^63, one more than int64_t can hold, so a writer that negated the
  // signed value would overflow.
  EXPECT_EQ(compact(Value::integer(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(Value::string_view("").as_string(), "");
  EXPECT_TRUE(Value::array_view({}).as_array().empty());
  // A lookup on something other than an object gives a null pointer.
  EXPECT_EQ(Value::null().find("a"), nullptr);
}

TEST(Document, ObjectSortsByKeyAndKeepsTheLaterDuplicate) {
  Document document;
  Value object = document.object({
      {"name", document.string("first")},
      {"email", Value::null()},
      {"name", document.string("second")},
      {"Quota", Value::integer(-1)},
      {"quota_tokens_daily", Value::integer(10)},
  });
  // Five members go in and four come out. Keys compare as bytes, so "Quota" (Q is 0x51) precedes
  // "email" (e is 0x65).
  EXPECT_EQ(compact(object),
            R"({"Quota":-1,"email":null,"name":"second","quota_tokens_daily":10})");
  ASSERT_NE(object.find("name"), nullptr);
  EXPECT_EQ(object.find("name")->as_string(), "second");
  // A prefix of an existing key must not match, nor must a key that sorts after the last one.
  EXPECT_EQ(object.find("nam"), nullptr);
  EXPECT_EQ(object.find("zzz"), nullptr);
  EXPECT_EQ(compact(document.object({})), "{}");
}

TEST(Document, ManyMembersInReverseOrder) {
  Document document;
  std::vector<Member> members;
  std::vector<std::string> keys;
  // Filled completely before any member refers to a key, since growing the vector relocates its
  // strings.
  for (int i = 0; i < 200; ++i) keys.push_back("key" + std::to_string(1000 - i));
  for (int i = 0; i < 200; ++i) members.push_back({keys[i], Value::integer(i)});
  // Repeats key1000, 200 places after its first use with value 0; the later -1 must win even at
  // that distance.
  members.push_back({keys[0], Value::integer(-1)});
  Value object = document.object(std::move(members));
  keys.clear();  // the Document copied the keys
  auto sorted = object.as_object();
  ASSERT_EQ(sorted.size(), 200u);
  // Byte order, not numeric order.
  EXPECT_EQ(sorted.front().key, "key1000");
  EXPECT_EQ(sorted.front().value.as_signed(), -1);
  // The smallest three-digit suffix, from i = 199.
  EXPECT_EQ(sorted[1].key, "key801");
  EXPECT_EQ(sorted.back().key, "key999");
}

TEST(Document, CopiesOutliveTheirSourcesAndSurviveMoves) {
  Document document;
  std::string text(10000, 'x');
  Value big = document.string(text);
  std::vector<Value> items;
  // Each temporary string dies at the end of its statement, so the Document has to hold its own
  // copy.
  for (int i = 0; i < 5000; ++i) items.push_back(document.string(std::to_string(i)));
  Value array = document.array(items);
  document.set_root(document.array({big, array, document.array({})}));
  // Same length, different bytes: a Value still pointing into text would now read 'y'.
  text.assign(10000, 'y');
  items.clear();

  Document moved(std::move(document));
  Document assigned;
  // Covers move assignment as well as the move construction above; the nested values must stay
  // readable through both.
  assigned = std::move(moved);
  auto root = assigned.root().as_array();
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(root[0].as_string(), std::string(10000, 'x'));
  ASSERT_EQ(root[1].as_array().size(), 5000u);
  EXPECT_EQ(root[1].as_array()[4999].as_string(), "4999");
  EXPECT_TRUE(root[2].as_array().empty());
}

}  // namespace
}  // namespace tovra::json
