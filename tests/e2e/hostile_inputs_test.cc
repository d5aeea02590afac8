// Inputs that fuzzing found faults with, kept as plain cases so that every build checks them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/writer.h"
#include "cli/output/output.h"
#include "http/proxy.h"
#include "json/decode.h"
#include "url/url.h"

namespace tovra {
namespace {

// An empty string value is an empty view with no storage behind it; writing it must be a no-op
// (under UBSan, a null pointer reached memcpy).
TEST(FuzzRegression, EmptyViewsAreWrittenAsNothing) {
  std::string target;
  {
    Writer out(&target);
    out.write(std::string_view());
    out.write("x");
    out.write(std::string_view());
  }
  EXPECT_EQ(target, "x");
}

TEST(FuzzRegression, EmptyStringCellInATable) {
  auto document = json::decode(std::string_view(R"([{"a":"","b":1},{"a":"","b":""}])"));
  ASSERT_TRUE(document);
  std::string printed;
  {
    Writer out(&printed);
    output::print_value(document->root(), output::OutputFormat::Table, out);
  }
  std::string rule;
  for (int i = 0; i < 9; ++i) rule += "\xE2\x94\x80";  // the header's 9 bytes
  EXPECT_EQ(printed, "a  \xE2\x94\x82  b\n" + rule + "\n   \xE2\x94\x82  1\n   \xE2\x94\x82   \n");
}

// A NO_PROXY network with a long prefix length is no network (under UBSan, the length
// overflowed an int while it was read).
TEST(FuzzRegression, NoProxyPrefixLengthsOfManyDigits) {
  auto url = url::parse("http://10.1.2.3/");
  ASSERT_TRUE(url);
  for (const char* list : {"10.0.0.0/99999999999999999999", "10.0.0.0/0008", "10.0.0.0/-8",
                           "10.0.0.0/", "[::ffff:10.0.0.0]/4294967304"}) {
    SCOPED_TRACE(list);
    EXPECT_FALSE(http::NoProxy::parse(list).matches(*url));
  }
  EXPECT_TRUE(http::NoProxy::parse("10.0.0.0/8").matches(*url));
}

}  // namespace
}  // namespace tovra
