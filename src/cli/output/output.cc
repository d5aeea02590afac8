// Choosing the rows of an answer and laying them out as a table, or writing it as JSON.
#include "cli/output/output.h"

#include <vector>

#include "json/table.h"
#include "json/write.h"
#include "text/terminal.h"

namespace tovra::output {

namespace {

using json::Kind;
using json::Member;
using json::Object;
using json::Value;

// What a cell shows on a terminal: a string in its terminal form, a container's compact JSON in
// the terminal form of JSON; "(null)", booleans and numbers are ASCII already.
std::string terminal_cell(Value value) {
  switch (value.kind()) {
    case Kind::String:
      return text::terminal_text(value.as_string());
    case Kind::Array:
    case Kind::Object:
      return text::terminal_json(json::compact(value));
    default:
      return cell_text(value);
  }
}

// A JSON text in its terminal form. It is converted whole before the first byte goes out, at the
// price of holding the answer a third time: memory that runs out in the middle must not leave
// half an answer on the terminal.
void write_terminal_json(std::string_view json, Writer& out) {
  out.write(text::terminal_json(json));
}

// The JSON writers, straight on the Writer, or through the terminal form.
template <Display kDisplay>
void write_json(Value value, bool pretty, Writer& out) {
  if constexpr (kDisplay == Display::Terminal) {
    write_terminal_json(pretty ? json::pretty(value) : json::compact(value), out);
  } else if (pretty) {
    json::write_pretty(value, out);
  } else {
    json::write_compact(value, out);
  }
}

// The rows as a terminal shows them, laid out by the very code that writes files: keys and
// cells become the texts they show, so that widths count what is shown and the columns follow
// the order of the names as shown. The plain layout keeps a loop of its own: one loop for both
// kinds of cell measured slower.
std::vector<Value> terminal_rows(std::span<const Value> rows, json::Document& shown) {
  std::vector<Value> shown_rows;
  shown_rows.reserve(rows.size());
  for (Value row : rows) {
    if (!row.is_object()) {
      shown_rows.push_back(row);
      continue;
    }
    std::vector<Member> cells;
    for (Member member : row.as_object()) {
      cells.push_back({shown.string(text::terminal_text(member.key)).as_string(),
                       shown.string(terminal_cell(member.value))});
    }
    shown_rows.push_back(shown.object(std::move(cells)));
  }
  return shown_rows;
}

template <Display kDisplay>
void print_value_to(Value value, OutputFormat format, Writer& out) {
  if (format == OutputFormat::Json) {
    write_json<kDisplay>(value, true, out);
    out.write("\n");
    return;
  }

  std::span<const Value> rows;
  if (value.is_array()) {
    rows = value.as_array();
  } else if (value.is_object()) {
    const Value* list = nullptr;
    Object members = value.as_object();
    for (size_t i = 0; i < members.size(); ++i) {
      if (members.value(i).is_array()) {
        list = &members.value(i);
        break;
      }
    }
    if (list == nullptr) {
      write_json<kDisplay>(value, true, out);
      out.write("\n");
      return;
    }
    rows = list->as_array();
  } else {
    write_json<kDisplay>(value, false, out);
    out.write("\n");
    return;
  }

  if (!rows.empty() && !rows.front().is_object()) {
    write_json<kDisplay>(value, true, out);
    out.write("\n");
    return;
  }
  if constexpr (kDisplay == Display::Terminal) {
    json::Document shown;
    std::vector<Value> shown_rows = terminal_rows(rows, shown);
    json::write_table(shown_rows, out);
  } else {
    json::write_table(rows, out);
  }
}

}  // namespace

std::optional<OutputFormat> parse_output_format(std::string_view text) {
  if (text == "table") return OutputFormat::Table;
  if (text == "json") return OutputFormat::Json;
  return std::nullopt;
}

void print_value(Value value, OutputFormat format, Writer& out) {
  if (out.display() == Display::Terminal) {
    print_value_to<Display::Terminal>(value, format, out);
  } else {
    print_value_to<Display::Raw>(value, format, out);
  }
}

void print_table(std::span<const Value> rows, Writer& out) {
  if (out.display() == Display::Terminal) {
    json::Document shown;
    std::vector<Value> shown_rows = terminal_rows(rows, shown);
    json::write_table(shown_rows, out);
  } else {
    json::write_table(rows, out);
  }
}

std::string cell_text(Value value) {
  if (value.is_null()) return std::string(json::kNullCell);
  if (value.is_string()) return std::string(value.as_string());
  return json::compact(value);
}

std::string pretty_json(Value value) { return json::pretty(value); }

}  // namespace tovra::output
