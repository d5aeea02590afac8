// Key comparison against std::string_view's own byte order, around every word boundary.
#include "json/internal/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace tovra::json::internal {
namespace {

TEST(Keys, AgreeWithStringViewOrderAtEveryLengthAndPosition) {
  // Pairs that differ in one byte at each position, or in length only, for lengths around the
  // 4- and 8-byte loads; bytes above 0x7F must sort after ASCII.
  for (size_t length = 0; length <= 20; ++length) {
    std::string base(length, 'k');
    for (size_t position = 0; position <= length; ++position) {
      for (char replacement : {'a', 'z', '\x80', '\xFF', '\0'}) {
        std::string other = base;
        if (position < length) {
          other[position] = replacement;
        } else {
          other.push_back(replacement);
        }
        for (auto [a, b] :
             {std::pair{base, other}, std::pair{other, base}, std::pair{base, base}}) {
          SCOPED_TRACE(testing::PrintToString(a) + " vs " + testing::PrintToString(b));
          EXPECT_EQ(keys_equal(a, b), std::string_view(a) == std::string_view(b));
          EXPECT_EQ(key_less(a, b), std::string_view(a) < std::string_view(b));
        }
      }
    }
  }
}

}  // namespace
}  // namespace tovra::json::internal
