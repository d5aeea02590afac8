// Any decoded answer through print_value in both formats, to a file and to a terminal, against a
// plain rendering of the rules.
#include <algorithm>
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
#include "text/terminal.h"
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

// What the reader sees of a key and of a cell: as they are to a file; on a terminal, free text in
// its terminal form and JSON texts in theirs.
std::string shown_key(std::string_view key, Display display) {
  return display == Display::Terminal ? text::terminal_text(key) : std::string(key);
}
std::string shown_cell(Value cell, Display display) {
  if (display == Display::Raw) return output::cell_text(cell);
  if (cell.is_string()) return text::terminal_text(cell.as_string());
  if (cell.is_array() || cell.is_object()) return text::terminal_json(json::compact(cell));
  return output::cell_text(cell);
}
std::string shown_json(std::string text, Display display) {
  return display == Display::Terminal ? text::terminal_json(text) : text;
}

// The table written straight from its rules, slowly: widths in bytes, padding in characters.
// On a terminal, the columns come in the byte order of the names as shown.
std::string reference_table(std::span<const Value> rows, Display display) {
  std::vector<std::string_view> keys;
  for (const json::Member& m : rows.front().as_object()) keys.push_back(m.key);
  std::stable_sort(keys.begin(), keys.end(), [&](std::string_view a, std::string_view b) {
    return shown_key(a, display) < shown_key(b, display);
  });
  std::vector<size_t> widths;
  for (std::string_view key : keys) {
    size_t width = shown_key(key, display).size();
    for (Value row : rows) {
      if (!row.is_object()) continue;
      if (const Value* cell = member(row, key)) {
        width = std::max(width, shown_cell(*cell, display).size());
      }
    }
    widths.push_back(width);
  }
  const std::string separator = "  \xE2\x94\x82  ";
  std::string header;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) header += separator;
    header += padded(shown_key(keys[i], display), widths[i]);
  }
  std::string text = header + "\n";
  for (size_t i = 0; i < header.size(); ++i) text += "\xE2\x94\x80";
  text += "\n";
  for (Value row : rows) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) text += separator;
      const Value* cell = row.is_object() ? member(row, keys[i]) : nullptr;
      text += padded(cell ? shown_cell(*cell, display) : std::string(), widths[i]);
    }
    text += "\n";
  }
  return text;
}

std::string reference(Value value, output::OutputFormat format, Display display) {
  auto pretty = [&] { return shown_json(output::pretty_json(value), display) + "\n"; };
  if (format == output::OutputFormat::Json) return pretty();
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
    if (list == nullptr) return pretty();
    rows = list->as_array();
  } else {
    return shown_json(json::compact(value), display) + "\n";
  }
  if (rows.empty()) return "(vide)\n";
  if (!rows.front().is_object()) return pretty();
  return reference_table(rows, display);
}

// Nothing that a terminal obeys: no C0 control but the line feed (tabs in cells and newlines in
// the layout), no DEL, no C1 control, no bidirectional override.
void check_inert(std::string_view shown) {
  for (size_t i = 0; i < shown.size(); ++i) {
    auto byte = static_cast<unsigned char>(shown[i]);
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
      fail("a control character reached the terminal", "", shown);
    }
    auto next = i + 1 < shown.size() ? static_cast<unsigned char>(shown[i + 1]) : 0;
    auto third = i + 2 < shown.size() ? static_cast<unsigned char>(shown[i + 2]) : 0;
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F)
      fail("a C1 control reached the terminal", "", shown);
    if (byte == 0xE2 && ((next == 0x80 && third >= 0xAA && third <= 0xAE) ||
                         (next == 0x81 && third >= 0xA6 && third <= 0xA9))) {
      fail("a bidirectional control reached the terminal", "", shown);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto document = json::decode(text::replace_invalid_utf8(input));
  if (!document) return 0;
  for (auto format : {output::OutputFormat::Table, output::OutputFormat::Json}) {
    for (Display display : {Display::Raw, Display::Terminal}) {
      std::string printed;
      {
        Writer out(&printed, display);
        output::print_value(document->root(), format, out);
        out.flush();
      }
      // Columns wider than 65535 bytes are outside what the table promises; inputs are smaller.
      const std::string expected = reference(document->root(), format, display);
      if (printed != expected) fail("differs from the rules", expected, printed);
      if (display == Display::Terminal) check_inert(printed);
    }
  }
  return 0;
}
