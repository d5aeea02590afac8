// The third writer: rows as a text table, laid out with what the decoder found out about the
// values (ASCII strings, shared key lists, kept number texts), as the JSON writers are.
#include "json/table.h"

#include <cstring>
#include <vector>

#include "json/internal/keys.h"
#include "json/internal/number_format.h"
#include "json/internal/staged_writer.h"
#include "json/internal/value_bits.h"
#include "json/write.h"
#include "text/utf8.h"

namespace tovra::json {

namespace {

using internal::StagedWriter;
using internal::ValueBits;

constexpr std::string_view kColumnSeparator = "  \xE2\x94\x82  ";  // two spaces, U+2502, two spaces
constexpr std::string_view kEmptyTable = "(vide)";

constexpr char kSpaces[] = "                                                                ";
constexpr size_t kSpaceRun = sizeof kSpaces - 1;

void write_spaces(size_t count, StagedWriter& out) {
  if (count == 1) {
    out.put(' ');
    return;
  }
  if (count <= kSpaceRun) {
    // Straight into the staging buffer, whole 16-byte runs of which only `count` bytes count:
    // no call and no length-dependent copy for the padding of every cell.
    char* to = out.room(kSpaceRun + 16);
    for (size_t at = 0; at < count; at += 16) std::memcpy(to + at, kSpaces, 16);
    out.commit(to + count);
    return;
  }
  while (count > 0) {
    size_t piece = count < kSpaceRun ? count : kSpaceRun;
    out.write(std::string_view(kSpaces, piece));
    count -= piece;
  }
}

// U+2500 BOX DRAWINGS LIGHT HORIZONTAL, `count` times.
constexpr std::string_view kRule = "\xE2\x94\x80";

// One rule at a time: the line is written once per table, and asks for no memory, so that
// running out of it never leaves half a table behind.
void write_rule(size_t count, StagedWriter& out) {
  for (size_t i = 0; i < count; ++i) out.write(kRule);
}

// The length in bytes of cell_text(value), computed without building it.
size_t cell_bytes(Value value) {
  switch (value.kind()) {
    case Kind::Null:
      return kNullCell.size();
    case Kind::Boolean:
      return value.as_boolean() ? 4 : 5;
    case Kind::Unsigned:
    case Kind::Signed:
    case Kind::Double:
      return internal::number_length(value);
    case Kind::String:
      return value.as_string().size();
    case Kind::Array:
    case Kind::Object:
      break;
  }
  return internal::compact_bytes(value);
}

// Writes cell_text(value) and returns its length in characters.
size_t write_cell(Value value, StagedWriter& out) {
  switch (value.kind()) {
    case Kind::Null:
      out.write(kNullCell);
      return kNullCell.size();
    case Kind::String: {
      std::string_view text = value.as_string();
      out.write(text);
      return ValueBits::is_ascii_string(value) ? text.size() : text::count_characters(text);
    }
    case Kind::Array:
    case Kind::Object:
      internal::write_compact(value, out);
      return compact_length(value).characters;
    case Kind::Boolean:
      out.write(value.as_boolean() ? std::string_view("true") : std::string_view("false"));
      return value.as_boolean() ? 4 : 5;
    default: {
      // Numbers are ASCII, formatted once, in place: their length is their character count.
      char* start = out.room(internal::kMaxNumberLength);
      char* end = start + internal::format_number(value, start);
      out.commit(end);
      return static_cast<size_t>(end - start);
    }
  }
}

// Which member of a row holds each column. Rows of one layout share one key list, and the rows
// of a list come in a few layouts (optional members, records of several kinds): the merge of a
// row's keys with the columns is done once for each key list, not again for every row, up to
// kLayouts key lists; the rows of any others are merged one by one.
class Columns {
 public:
  static constexpr uint32_t kMissing = UINT32_MAX;
  static constexpr size_t kLayouts = 32;

  explicit Columns(Object columns) : columns_(columns) {}
  Object object() const { return columns_; }
  size_t size() const { return columns_.size(); }
  std::string_view key(size_t column) const { return columns_.key(column); }

  // For each column, the index of the member of `members` under its key, or kMissing; null for
  // a key list beyond those kept.
  const uint32_t* members_of(Object members) {
    const std::string_view* keys = ValueBits::key_list(members);
    if (last_ < layouts_.size() && layouts_[last_].keys == keys &&
        layouts_[last_].size == members.size()) {
      return indices_.data() + layouts_[last_].first;
    }
    for (size_t i = 0; i < layouts_.size(); ++i) {
      if (layouts_[i].keys == keys && layouts_[i].size == members.size()) {
        last_ = i;
        return indices_.data() + layouts_[i].first;
      }
    }
    if (layouts_.size() == kLayouts) return nullptr;
    size_t first = indices_.size();
    indices_.resize(first + columns_.size());
    merge(members, indices_.data() + first);
    last_ = layouts_.size();
    layouts_.push_back({keys, members.size(), first});
    return indices_.data() + first;
  }

  // Columns and members are both sorted by key, so one pass finds them all.
  void merge(Object members, uint32_t* indices) const {
    size_t next = 0;
    for (size_t column = 0; column < columns_.size(); ++column) {
      std::string_view key = columns_.key(column);
      // Rows usually carry the first row's keys: test for the match before skipping members.
      if (next < members.size() && !internal::keys_equal(members.key(next), key)) {
        while (next < members.size() && internal::key_less(members.key(next), key)) ++next;
      }
      if (next < members.size() && internal::keys_equal(members.key(next), key)) {
        indices[column] = static_cast<uint32_t>(next++);
      } else {
        indices[column] = kMissing;
      }
    }
  }

 private:
  struct Layout {
    const std::string_view* keys;
    size_t size;
    size_t first;  // where its indices start in indices_
  };
  Object columns_;
  std::vector<Layout> layouts_;
  std::vector<uint32_t> indices_;
  size_t last_ = 0;
};

// Calls visit(column, value or nullptr) for every column, in order: the row's member for that
// column's key, when the row is an object that has it.
template <typename Visit>
void for_each_cell(Columns& columns, Value row, Visit&& visit) {
  if (columns.size() == 0) return;
  Object members = row.is_object() ? row.as_object() : Object();
  if (ValueBits::key_list(members) == ValueBits::key_list(columns.object()) &&
      members.size() == columns.size()) {
    // The rows of a list usually share the first row's key list: every column is there.
    for (size_t column = 0; column < columns.size(); ++column)
      visit(column, &members.value(column));
    return;
  }
  auto visit_all = [&](const uint32_t* indices) {
    for (size_t column = 0; column < columns.size(); ++column) {
      uint32_t index = indices[column];
      visit(column, index == Columns::kMissing ? nullptr : &members.value(index));
    }
  };
  if (const uint32_t* indices = columns.members_of(members); indices != nullptr) {
    visit_all(indices);
    return;
  }
  std::vector<uint32_t> indices(columns.size());
  columns.merge(members, indices.data());
  visit_all(indices.data());
}

// The most bytes a row can take: each cell's bytes are at most its column's width, and its
// padding at most that width again.
size_t row_bound(const std::vector<size_t>& widths) {
  size_t bound = 1;
  for (size_t width : widths) {
    if (width > StagedWriter::kSize) return SIZE_MAX;
    bound += kColumnSeparator.size() + 2 * width;
  }
  return bound;
}

// A container's compact text at `to`, and its length in characters: its bytes, when the decoder
// found all of its strings and keys ASCII. Out of line, so that the rows without one keep
// their registers.
[[gnu::noinline]] char* container_cell_to_raw(Value cell, char* to, size_t& characters) {
  internal::RawText written = internal::compact_to_raw(cell, to);
  characters = static_cast<size_t>(written.end - to);
  if (!written.ascii) characters = text::count_characters(std::string_view(to, characters));
  return written.end;
}

// A row laid down through one cursor into room of `bound` bytes (row_bound()) in the staging
// buffer, and counted once, rather than three appends per cell; containers too (an audit
// entry's details), through the raw compact writer.
void row_to_staged(Columns& columns, const std::vector<size_t>& widths, size_t bound, Value row,
                   StagedWriter& out) {
  using internal::kSlack;
  char* to = out.room(bound + kSlack);
  auto copy = [&to](const char* from, size_t size) { to = internal::copy_blocks(to, from, size); };
  for_each_cell(columns, row, [&](size_t column, const Value* cell) {
    if (column > 0) copy(kColumnSeparator.data(), kColumnSeparator.size());
    size_t characters = 0;
    if (cell != nullptr) {
      switch (cell->kind()) {
        case Kind::String: {
          std::string_view text = cell->as_string();
          copy(text.data(), text.size());
          characters =
              ValueBits::is_ascii_string(*cell) ? text.size() : text::count_characters(text);
          break;
        }
        case Kind::Null:
          copy(kNullCell.data(), kNullCell.size());
          characters = kNullCell.size();
          break;
        case Kind::Boolean:
          characters = cell->as_boolean() ? 4 : 5;
          copy(cell->as_boolean() ? "true" : "false", characters);
          break;
        case Kind::Array:
        case Kind::Object: {
          // Its compact text is at most its column's width, which the row's room counts.
          to = container_cell_to_raw(*cell, to, characters);
          break;
        }
        default:
          characters = internal::format_number(*cell, to);
          to += characters;
          break;
      }
    }
    if (characters < widths[column]) {
      size_t spaces = widths[column] - characters;
      for (size_t at = 0; at < spaces; at += 16) std::memcpy(to + at, kSpaces, 16);
      to += spaces;
    }
  });
  *to++ = '\n';
  out.commit(to);
}

void print_rows(std::span<const Value> rows, StagedWriter& out) {
  if (rows.empty()) {
    out.write(kEmptyTable);
    out.put('\n');
    return;
  }
  // A first row that is not an object has no keys, hence no columns.
  Columns columns(rows.front().is_object() ? rows.front().as_object() : Object());

  // Widths count bytes, as the header's rule does; padding then counts characters.
  std::vector<size_t> widths(columns.size());
  for (size_t column = 0; column < columns.size(); ++column)
    widths[column] = columns.key(column).size();
  for (Value row : rows) {
    if (!row.is_object()) continue;
    for_each_cell(columns, row, [&](size_t column, const Value* cell) {
      if (cell == nullptr) return;
      size_t bytes = cell_bytes(*cell);
      if (bytes > widths[column]) widths[column] = bytes;
    });
  }

  auto pad = [&](size_t column, size_t characters) {
    if (characters < widths[column]) write_spaces(widths[column] - characters, out);
  };

  size_t header_bytes = 0;
  for (size_t column = 0; column < columns.size(); ++column) {
    if (column > 0) {
      out.write(kColumnSeparator);
      header_bytes += kColumnSeparator.size();
    }
    std::string_view key = columns.key(column);
    size_t characters = text::count_characters(key);
    out.write(key);
    pad(column, characters);
    header_bytes += key.size() + (characters < widths[column] ? widths[column] - characters : 0);
  }
  out.put('\n');
  write_rule(header_bytes, out);  // as many characters as the header has bytes
  out.put('\n');

  if (size_t bound = row_bound(widths); bound <= StagedWriter::kSize / 2) {
    for (Value row : rows) row_to_staged(columns, widths, bound, row, out);
    return;
  }
  for (Value row : rows) {
    for_each_cell(columns, row, [&](size_t column, const Value* cell) {
      if (column > 0) out.write(kColumnSeparator);
      pad(column, cell == nullptr ? 0 : write_cell(*cell, out));
    });
    out.put('\n');
  }
}

}  // namespace

void write_table(std::span<const Value> rows, Writer& writer) {
  StagedWriter out(writer);
  print_rows(rows, out);
}

}  // namespace tovra::json
