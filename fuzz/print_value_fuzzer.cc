// Any decoded answer through print_value in both formats, against a plain rendering of the rules.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "cli/output/output.h"
#include "json/decode.h"
#include "json/write.h"
#include "text/utf8.h"

namespace {

using namespace tovra;
using json::Value;

[[noreturn]] void fail(const char* what, std::string_view expected, std::string_view actual) {
  std::fprintf(stderr, "print_value: %s\n--- expected\n%.*s\n--- actual\n%.*s\n", what,
               static_cast<int>(expected.size()), expected.data(), static_cast<int>(actual.size()),
               actual.data());
  std::abort();
}

std::string padded(std::string text, size_t width) {
  size_t characters = text::count_characters(text);
  if (characters < width) text.append(width - characters, ' ');
  return text;
}

const Value* member(Value object, std::string_view key) {
  json::Object members = object.as_object();
  for (size_t i = 0; i < members.size(); ++i) {
    if (members.key(i) == key) return &members.value(i);
  }
  return nullptr;
}

// The table written straight from its rules, slowly: widths in bytes, padding in characters.
std::string reference_table(std::span<const Value> rows) {
  std::vector<std::string_view> keys;
  for (const json::Member& m : rows.front().as_object()) keys.push_back(m.key);
  std::vector<size_t> widths;
  for (std::string_view key : keys) {
    size_t width = key.size();
    for (Value row : rows) {
      if (!row.is_object()) continue;
      if (const Value* cell = member(row, key)) {
        width = std::max(width, output::cell_text(*cell).size());
      }
    }
    widths.push_back(width);
  }
  const std::string separator = "  \xE2\x94\x82  ";
  std::string header;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) header += separator;
    header += padded(std::string(keys[i]), widths[i]);
  }
  std::string text = header + "\n";
  for (size_t i = 0; i < header.size(); ++i) text += "\xE2\x94\x80";
  text += "\n";
  for (Value row : rows) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) text += separator;
      const Value* cell = row.is_object() ? member(row, keys[i]) : nullptr;
      text += padded(cell ? output::cell_text(*cell) : std::string(), widths[i]);
    }
    text += "\n";
  }
  return text;
}

std::string reference(Value value, output::OutputFormat format) {
  if (format == output::OutputFormat::Json) return output::pretty_json(value) + "\n";
  std::span<const Value> rows;
  if (value.is_array()) {
    rows = value.as_array();
  } else if (value.is_object()) {
    const Value* list = nullptr;
    json::Object members = value.as_object();
    for (size_t i = 0; i < members.size(); ++i) {
      if (members.value(i).is_array()) {
        list = &members.value(i);
        break;
      }
    }
    if (list == nullptr) return output::pretty_json(value) + "\n";
    rows = list->as_array();
  } else {
    return json::compact(value) + "\n";
  }
  if (rows.empty()) return "(vide)\n";
  if (!rows.front().is_object()) return output::pretty_json(value) + "\n";
  return reference_table(rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto document = json::decode(text::replace_invalid_utf8(input));
  if (!document) return 0;
  for (auto format : {output::OutputFormat::Table, output::OutputFormat::Json}) {
    std::string printed;
    {
      Writer out(&printed);
      output::print_value(document->root(), format, out);
      out.flush();
    }
    // Columns wider than 65535 bytes are outside what the table promises; inputs are smaller.
    const std::string expected = reference(document->root(), format);
    if (printed != expected) fail("differs from the rules", expected, printed);
  }
  return 0;
}
