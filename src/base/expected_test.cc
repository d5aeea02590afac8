// TRY: the value when there is one, else the error returned at once, with nothing after it run.
#include "base/expected.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tovra {
namespace {

Expected<int, std::string> number(int value) {
  if (value < 0) return unexpected(std::string("negative: ") + std::to_string(value));
  return value;
}

// Sums until the first failure; `reached` records every step that ran.
Expected<int, std::string> sum(const std::vector<int>& values, std::vector<int>& reached) {
  int total = 0;
  for (int value : values) {
    total += TRY(number(value));
    reached.push_back(value);
  }
  return total;
}

TEST(Try, GivesTheValueOrReturnsTheFirstError) {
  std::vector<int> reached;
  Expected<int, std::string> all = sum({1, 2, 3}, reached);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, 6);
  EXPECT_EQ(reached, (std::vector<int>{1, 2, 3}));

  reached.clear();
  Expected<int, std::string> cut = sum({1, -2, -3, 4}, reached);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "negative: -2");
  EXPECT_EQ(reached, (std::vector<int>{1}));
}

Expected<std::unique_ptr<int>, std::string> owned(int value) {
  return std::make_unique<int>(value);
}

// A value that can only move comes out of a temporary; an error of another type converts.
Expected<Ok, std::string> consume(int value, int& seen) {
  std::unique_ptr<int> box = TRY(owned(value));
  seen = *box;
  TRY(number(-value));
  seen = 0;
  return Ok{};
}

TEST(Try, MovesValuesOutAndPassesOkThrough) {
  int seen = -1;
  Expected<Ok, std::string> ended = consume(5, seen);
  EXPECT_EQ(seen, 5);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "negative: -5");
  EXPECT_TRUE(consume(0, seen));
  EXPECT_EQ(seen, 0);
}

}  // namespace
}  // namespace tovra
