// Long answers: the same text as written out row by row by an independent reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/output/output.h"
#include "json/decode.h"
#include "json/write.h"

namespace tovra::output {
namespace {

// Enough rows for many pieces, with a last piece that is not full.
constexpr size_t kRows = 50'001;

std::string render(const std::string& answer, OutputFormat format) {
  auto document = json::decode(std::string_view(answer));
  EXPECT_TRUE(document) << document.error().text();
  if (!document) return "";
  std::string out;
  {
    Writer writer(&out);
    print_value(document->root(), format, writer);
  }
  return out;
}

// The rows of the answer; row `widest` has the longest name (with multi-byte characters), and
// row `odd` lacks "n" and carries a key of its own.
std::string answer(size_t widest, size_t odd) {
  std::string text = "{\"page\":1,\"rows\":[";
  for (size_t i = 0; i < kRows; ++i) {
    if (i > 0) text += ',';
    if (i == odd) {
      text += "{\"id\":" + std::to_string(i) + ",\"extra\":true}";
      continue;
    }
    std::string name =
        i == widest ? "Élodie Lefèvre-Dubois de la Fontaine" : "n" + std::to_string(i % 97);
    text += "{\"id\":" + std::to_string(i) + ",\"n\":\"" + name +
            "\",\"ok\":" + (i % 3 == 0 ? "null" : "false") + "}";
  }
  return text + "]}";
}

// The table as print_table lays it out, written here row by row with the same rules.
std::string expected_table(size_t widest, size_t odd) {
  const std::string longest = "Élodie Lefèvre-Dubois de la Fontaine";
  size_t id_width = std::to_string(kRows - 1).size();
  size_t n_width = longest.size();  // bytes
  size_t ok_width = 6;              // "(null)"
  auto pad = [](const std::string& text, size_t width, size_t characters) {
    return characters < width ? text + std::string(width - characters, ' ') : text;
  };
  auto characters = [](const std::string& text) {
    size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
  };
  const std::string separator = "  \xE2\x94\x82  ";
  std::string out = pad("id", id_width, 2) + separator + pad("n", n_width, 1) + separator +
                    pad("ok", ok_width, 2);
  size_t header_bytes = out.size();
  out += '\n';
  for (size_t i = 0; i < header_bytes; ++i) out += "\xE2\x94\x80";
  out += '\n';
  for (size_t i = 0; i < kRows; ++i) {
    std::string id = std::to_string(i);
    std::string name = i == odd ? "" : i == widest ? longest : "n" + std::to_string(i % 97);
    std::string ok = i == odd ? "" : i % 3 == 0 ? "(null)" : "false";
    out += pad(id, id_width, id.size()) + separator + pad(name, n_width, characters(name)) +
           separator + pad(ok, ok_width, ok.size()) + '\n';
  }
  return out;
}

TEST(LongOutput, TableWidthsFromAnyPiece) {
  for (size_t widest : {size_t{0}, kRows / 2 + 3, kRows - 1}) {
    SCOPED_TRACE(widest);
    size_t odd = (widest + 7) % kRows;
    std::string text = render(answer(widest, odd), OutputFormat::Table);
    EXPECT_TRUE(text == expected_table(widest, odd));
  }
}

TEST(LongOutput, JsonSameAsOnePiece) {
  std::string text = answer(5, 9);
  auto document = json::decode(std::string_view(text));
  ASSERT_TRUE(document);
  EXPECT_TRUE(render(text, OutputFormat::Json) == json::pretty(document->root()) + "\n");
}

}  // namespace
}  // namespace tovra::output
