// Base64 as the trust store decodes it, held against a plain decoder written for the test.
#include "http/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace tovra::http {
namespace {

constexpr std::string_view kDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The rules, one at a time: blanks (space, tab, CR, LF) anywhere are ignored; then digits, then
// at most two "=" that complete the last group; a group of one digit is no byte.
std::optional<std::string> plain_decode(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') kept += c;
  }
  size_t digits = kept.find('=');
  if (digits == std::string::npos) digits = kept.size();
  for (size_t i = digits; i < kept.size(); ++i) {
    if (kept[i] != '=') return std::nullopt;
  }
  size_t padding = kept.size() - digits;
  if (padding > 2 || digits % 4 == 1 || (padding > 0 && digits % 4 + padding != 4)) {
    return std::nullopt;
  }
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < digits; ++i) {
    size_t value = kDigits.find(kept[i]);
    if (value == std::string_view::npos) return std::nullopt;
    bits = bits << 6 | static_cast<uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>(bits >> held & 0xFF);
    }
  }
  return out;
}

TEST(Base64, DecodesWhatTheEncoderWrites) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    bytes += static_cast<char>(i * 37 + 11);
  }
}

TEST(Base64, Cases) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TWE", "Ma"},
      {"TQ==", "M"},
      {"TQ", "M"},
      {"T", std::nullopt},
      {"TWFuTQ=", std::nullopt},  // the padding does not complete the group
      {"TQ===", std::nullopt},
      {"TQ==TWFu", std::nullopt},  // data after padding
      {"TW\nFu\r\n TQ\t=\n=", "ManM"},
      {"TWFu!", std::nullopt},
      {std::string_view("TW\0u", 4), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(base64_decode(c.text), c.bytes);
  }
}

// Random texts close to base64 (digits, blanks, padding, now and then a stray byte), and PEM-like
// bodies broken into lines of every length: the same answer as the plain decoder, every time.
TEST(Base64, SameAsThePlainDecoder) {
  std::mt19937 random(20261221);
  auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    if (round % 2 == 0) {
      size_t length = below(120);
      for (size_t i = 0; i < length; ++i) {
        size_t kind = below(100);
        if (kind < 80) {
          text += kDigits[below(64)];
        } else if (kind < 92) {
          text += " \t\r\n"[below(4)];
        } else if (kind < 99) {
          text += '=';
        } else {
          text += static_cast<char>(below(256));
        }
      }
    } else {
      std::string bytes;
      for (size_t i = below(200); i > 0; --i) bytes += static_cast<char>(below(256));
      std::string encoded = base64_encode(bytes);
      size_t line = 1 + below(80);
      for (size_t i = 0; i < encoded.size(); i += line) text += encoded.substr(i, line) + "\n";
      if (below(4) == 0) text.insert(below(text.size() + 1), 1, " \t\r\n=!"[below(6)]);
    }
    SCOPED_TRACE(::testing::PrintToString(text));
    ASSERT_EQ(base64_decode(text), plain_decode(text));
  }
}

}  // namespace
}  // namespace tovra::http
