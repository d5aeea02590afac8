// The third writer: rows as a text table with columns named after the first row's keys. It
// lives beside the JSON writers because it reads what the decoder found out about the values
// (ASCII strings, shared key lists, kept number texts) in the same way.
#pragma once

#include <span>
#include <string_view>

#include "base/writer.h"
#include "json/value.h"

namespace tovra::json {

// The text of a null cell.
inline constexpr std::string_view kNullCell = "(null)";

// The columns are the first row's keys in key order, each as wide as the most bytes of its key
// or of a cell under it, cells left-aligned and padded with spaces to that many characters,
// separated by two spaces, U+2502 and two spaces; a rule of U+2500 as long as the header line
// has bytes under it; one line per row, the cells of the members it lacks empty. Without rows,
// "(vide)" alone; a first row that is not an object gives no columns. Every line ends with a
// newline.
void write_table(std::span<const Value> rows, Writer& out);

}  // namespace tovra::json
