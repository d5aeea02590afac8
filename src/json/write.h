// The two JSON writers: compact (request bodies, table cells) and indented (`pretty_json`).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/writer.h"
#include "json/value.h"

namespace tovra::json {

// Compact text: no whitespace at all, members in key order, strings escaped as below, floats in
// their shortest round-trip form (1.0, 0.25, 1e16, 1.5e-7, 1e-6).
void write_compact(Value value, Writer& out);
std::string compact(Value value);

// The size of the compact text, counted without building it.
struct TextLength {
  size_t bytes = 0;
  size_t characters = 0;  // Unicode scalar values
};
TextLength compact_length(Value value);

// Indented by two spaces per level, ": " after keys, "[]" and "{}" for empty containers;
// no final newline.
void write_pretty(Value value, Writer& out);
std::string pretty(Value value);

// Quotation mark and reverse solidus as \" and \\; \b \t \n \f \r; other characters below
// U+0020 as \u00xx in lower-case hexadecimal; everything else, DEL and non-ASCII included, as is.
void write_string(std::string_view text, Writer& out);

// The shortest text that reads back as the same double, in the notation described above.
std::string format_double(double value);

// Room enough for any number the writers produce (an integer or a formatted double).
inline constexpr size_t kMaxNumberLength = 32;
// Same as format_double(double) into `buffer` (at least kMaxNumberLength bytes), without
// allocating; returns the length written.
size_t format_double(double value, char* buffer);
// The text of a number Value (Unsigned, Signed or Double) into `buffer`, as the writers give
// it; for a double that kept its decimal digits, without searching for them.
inline size_t format_number(Value value, char* buffer);
// The length of format_number(value), computed without formatting where that is cheaper.
inline size_t number_length(Value value);

// The work of the two above for numbers whose text was not kept.
size_t format_number_digits(Value value, char* buffer);
size_t number_length_digits(Value value);

// Most numbers of a large answer kept their text (Value::number_text()): copied in line.
inline size_t format_number(Value value, char* buffer) {
  uint64_t text = value.number_text();
  if (text == 0) return format_number_digits(value, buffer);
  if constexpr (std::endian::native == std::endian::big) text = __builtin_bswap64(text);
  std::memcpy(buffer, &text, 8);
  return static_cast<size_t>(std::bit_width(value.number_text()) + 7) / 8;
}

inline size_t number_length(Value value) {
  uint64_t text = value.number_text();
  return text != 0 ? static_cast<size_t>(std::bit_width(text) + 7) / 8
                   : number_length_digits(value);
}

}  // namespace tovra::json
