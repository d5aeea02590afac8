// The two JSON writers: compact (request bodies, table cells) and indented (`pretty_json`).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// The shortest text that reads back as the same double: fixed notation with at least one digit
// after the point from 1e-5 up to below 1e16, exponent notation without "+" beyond; "null" for
// infinities and NaN, which JSON cannot hold.
std::string format_double(double value);

}  // namespace tovra::json
