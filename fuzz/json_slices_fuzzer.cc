// Long arrays, built from one or two fuzzed elements, through the decoder's sliced path: the same
// value as element by element, and an error at the exact byte where the text goes wrong.
//
// Input: one byte of options, then element A, a NUL byte and element B (or A alone).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "json/write.h"
#include "text/utf8.h"

namespace {

using tovra::json::decode;

// Above the size at which the decoder starts cutting an array into slices for its threads.
constexpr size_t kTextSize = size_t{13} << 20;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "json slices: %s\n%.*s\n", what, static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()),
               detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  const uint8_t options = data[0];
  std::string input = tovra::text::replace_invalid_utf8(
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  size_t nul = input.find('\0');
  std::string a = input.substr(0, nul);
  std::string b = nul == std::string::npos ? a : input.substr(nul + 1);
  auto decoded_a = decode(a);
  auto decoded_b = decode(b);
  if (!decoded_a || !decoded_b) return 0;
  // Only arrays of arrays or objects are sliced.
  if (!decoded_a->root().is_object() && !decoded_a->root().is_array()) return 0;
  const std::string compact_a = tovra::json::compact(decoded_a->root());
  const std::string compact_b = tovra::json::compact(decoded_b->root());

  static constexpr std::string_view kSeparators[] = {",", ", ", ",\n", "\r\n,\t"};
  const std::string_view separator = kSeparators[options & 3];
  const bool wrapped = (options & 4) != 0;  // {"items": [...]}: the array one level down
  const bool corrupt = (options & 8) != 0;  // an invalid token in place of the last element

  std::string text = wrapped ? "{\"items\": [" : "[";
  std::string expected = wrapped ? "{\"items\":[" : "[";
  text.reserve(kTextSize + 2 * size);
  expected.reserve(kTextSize + 2 * size);
  for (size_t i = 0; text.size() < kTextSize; ++i) {
    if (i > 0) {
      text += separator;
      expected += ',';
    }
    text += i % 2 == 0 ? a : b;
    expected += i % 2 == 0 ? compact_a : compact_b;
  }
  size_t bad_at = 0;
  if (corrupt) {
    text += separator;
    bad_at = text.size();
    text += "x";
  }
  text += wrapped ? "]}" : "]";
  expected += wrapped ? "]}" : "]";

  auto decoded = decode(std::string_view(text));
  if (!corrupt) {
    if (!decoded) fail("a long array of valid elements does not decode", decoded.error().text());
    if (tovra::json::compact(decoded->root()) != expected) {
      fail("a long array decodes to another value", a + "\n---\n" + b);
    }
    return 0;
  }
  if (decoded) fail("a long array with an invalid element decodes", a);
  size_t line = 1, column = 0;
  for (size_t i = 0; i <= bad_at; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  const auto& error = decoded.error();
  if (error.description != "expected value" || error.line != line || error.column != column) {
    fail("an error reported at another place",
         error.text() + " instead of line " + std::to_string(line) + " column " + std::to_string(column));
  }
  return 0;
}
