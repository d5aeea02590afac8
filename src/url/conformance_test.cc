// The web-platform-tests URL table (tests/data/urltestdata.json), run entry by entry.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "json/decode.h"
#include "json/value.h"
#include "text/ascii.h"
#include "url/url.h"

namespace tovra::url {
namespace {

// Entries that libidn2 cannot follow, by input. Each one is checked to still differ, so that a
// libidn2 that learns them makes this list shrink instead of hiding a pass.
struct Skip {
  std::string_view input;
  std::string_view reason;
};
constexpr Skip kSkips[] = {
    {"ftp://%e2%98%83",
     "U+2603 (snowman) is valid in UTS #46 but disallowed by IDNA2008, which libidn2 enforces "
     "even with UTS #46 processing: expected xn--n3h, libidn2 refuses the label"},
    {"https://%e2%98%83", "same as ftp://%e2%98%83"},
};

const Skip* find_skip(std::string_view input) {
  for (const Skip& skip : kSkips) {
    if (skip.input == input) return &skip;
  }
  return nullptr;
}

// The table's strings are JavaScript strings, and a few hold lone surrogates, which the URL API
// turns into U+FFFD before parsing (WebIDL USVString). Our JSON decoder refuses lone
// surrogates, so the escapes of unpaired ones become "\uFFFD" first, the same conversion.
std::string replace_lone_surrogate_escapes(const std::string& text) {
  auto unit_at = [&](size_t i) -> int {  // the code unit of a "\uXXXX" escape at i, or -1
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int unit = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
      const int digit = text::hex_value(text[k]);
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out.push_back(text[i++]);
      continue;
    }
    const int unit = unit_at(i);
    if (unit < 0) {  // another escape: copy it whole so that "\\u" is not misread
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = unit_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.append("\\uFFFD");
    } else {
      out.append(text, i, 6);
    }
    i += 6;
  }
  return out;
}

std::string read_table() {
  std::ifstream file(TOVRA_TEST_DATA_DIR "/urltestdata.json", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string_view string_member(const json::Value& entry, std::string_view key) {
  const json::Value* value = entry.find(key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string_view();
}

TEST(UrlConformance, EveryEntryOfTheWebPlatformTable) {
  const std::string text = read_table();
  ASSERT_FALSE(text.empty()) << "cannot read " TOVRA_TEST_DATA_DIR "/urltestdata.json";
  auto document = json::decode(std::string_view(replace_lone_surrogate_escapes(text)));
  ASSERT_TRUE(document.has_value()) << document.error().text();
  const json::Value root = document->root();
  ASSERT_TRUE(root.is_array());

  size_t checked = 0;
  std::set<std::string_view> skipped;
  for (const json::Value& entry : root.as_array()) {
    if (!entry.is_object()) continue;  // comments
    const std::string_view input = string_member(entry, "input");
    const json::Value* base_value = entry.find("base");
    const bool has_base = base_value != nullptr && base_value->is_string();
    const std::string_view base_text = has_base ? base_value->as_string() : std::string_view();
    const json::Value* failure = entry.find("failure");
    const bool expect_failure =
        failure != nullptr && failure->kind() == json::Kind::Boolean && failure->as_boolean();
    std::ostringstream where;
    where << "input <" << input << "> base <" << (has_base ? base_text : "(none)") << ">";
    SCOPED_TRACE(where.str());
    ++checked;

    std::optional<Url> base;
    if (has_base) {
      auto parsed_base = parse(base_text);
      if (!parsed_base) {
        EXPECT_TRUE(expect_failure) << "the base does not parse";
        continue;
      }
      base = std::move(parsed_base).value();
    }
    const auto url = parse(input, base ? &*base : nullptr);

    const Skip* skip = find_skip(input);
    if (skip != nullptr) {
      skipped.insert(skip->input);
      const bool passes =
          expect_failure ? !url : (url && url->href() == string_member(entry, "href"));
      EXPECT_FALSE(passes) << "skipped entry now passes; remove it from kSkips";
      continue;
    }

    if (expect_failure) {
      EXPECT_FALSE(url.has_value()) << "parsed as <" << url->href() << "> instead of failing";
      continue;
    }
    ASSERT_TRUE(url.has_value()) << "failed to parse";
    const struct {
      std::string_view field;
      std::string got;
    } fields[] = {
        {"href", url->href()},
        {"origin", url->origin()},
        {"protocol", std::string(url->protocol())},
        {"username", std::string(url->username())},
        {"password", std::string(url->password())},
        {"host", std::string(url->host())},
        {"hostname", std::string(url->hostname())},
        {"port", std::string(url->port_text())},
        {"pathname", std::string(url->pathname())},
        {"search", std::string(url->search())},
        {"hash", std::string(url->hash())},
    };
    for (const auto& [field, got] : fields) {
      const json::Value* want = entry.find(field);
      if (want == nullptr || !want->is_string()) continue;  // "origin" is not always given
      EXPECT_EQ(got, want->as_string()) << "field " << field;
    }
    // A serialization parses back to itself.
    const auto again = parse(url->href());
    ASSERT_TRUE(again.has_value()) << "href <" << url->href() << "> does not parse again";
    EXPECT_EQ(again->href(), url->href());
  }
  EXPECT_GT(checked, 0u);
  for (const Skip& skip : kSkips) {
    EXPECT_TRUE(skipped.count(skip.input)) << "skip for <" << skip.input << "> matches no entry";
  }
}

}  // namespace
}  // namespace tovra::url
