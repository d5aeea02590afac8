// The two output formats and the rendering of any JSON answer as indented JSON or a text table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/writer.h"
#include "json/value.h"

namespace tovra::output {

enum class OutputFormat { Table, Json };

// "table" or "json", exactly; nothing else.
std::optional<OutputFormat> parse_output_format(std::string_view text);

// Prints an answer in the chosen format, followed by a newline, to `out`. When `out` is a
// terminal (Display::Terminal), the server's control characters are shown visibly
// (text/terminal.h) and tables are laid out on what is shown: widths, and the columns' order by
// their names as shown. Otherwise every byte is as specified.
void print_value(json::Value value, OutputFormat format, Writer& out);

// Prints `rows` (the first of them an object) as a table with columns named after the first
// row's keys. Without rows it prints "(vide)"; a first row that is not an object gives no columns.
// On a terminal, as print_value.
void print_table(std::span<const json::Value> rows, Writer& out);

// The text shown for a value inside a table cell: strings unquoted, null as "(null)", anything
// else as compact JSON.
std::string cell_text(json::Value value);

// Indented JSON text without a final newline.
std::string pretty_json(json::Value value);

}  // namespace tovra::output
