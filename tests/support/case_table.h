// Case tables as value-parameterized tests: each row of a table is a test of its own, named by
// the row's `name`, so that CTest runs the rows apart and side by side, and a failure names its
// row. A table of rows `kCases` for the fixture `Suite` (a ::testing::TestWithParam<Row>):
//   INSTANTIATE_TEST_SUITE_P(, Suite, ::testing::ValuesIn(kCases), testing::RowName());
// Header only, for tests: the library itself needs no test framework.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace tovra::testing {

// A test name from a row's name: its letters and digits, every other run of characters one "_"
// ("wrong host, by address" gives "wrong_host_by_address").
inline std::string test_name_of(std::string_view text) {
  std::string name;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return test_name_of(info.param.name);
  }
};

}  // namespace tovra::testing
