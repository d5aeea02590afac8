// The indented writer (`pretty_json`), with the layout cache that writes the records of a long
// list from pieces built once per key layout.
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/internal/escape.h"
#include "json/internal/number_format.h"
#include "json/internal/sinks.h"
#include "json/internal/staged_writer.h"
#include "json/internal/value_bits.h"
#include "json/write.h"

namespace tovra::json {

namespace internal {

namespace {

// A line feed and the indentation of up to 40 levels.
constexpr char kIndent[] =
    "\n                                                                                ";
constexpr size_t kMostIndentedLevel = (sizeof kIndent - 2) / 2;

// A line feed and the indentation of `level`, in one write where it fits.
template <typename Sink>
void new_line(size_t level, Sink& out) {
  constexpr size_t kMostSpaces = sizeof kIndent - 2;
  size_t spaces = level * 2;
  size_t first = spaces < kMostSpaces ? spaces : kMostSpaces;
  out.write(std::string_view(kIndent, 1 + first));
  for (spaces -= first; spaces > 0;) {
    size_t piece = spaces < kMostSpaces ? spaces : kMostSpaces;
    out.write(std::string_view(kIndent + 1, piece));
    spaces -= piece;
  }
}

// The records of a long array share a few key layouts (the decoder gives the records of a
// layout one key list), so what comes before each member's value, "{" or "," then the line
// feed, the indentation and the escaped key with ": ", is the same text from one record to the
// next. It is built once per layout and nesting level, and recognised by the identity of the key
// list.
constexpr size_t kPieceBlock = 32;

struct KeyLayout {
  const std::string_view* list = nullptr;  // the key list of this layout
  std::vector<std::string_view> keys;      // its keys
  std::string text;                        // the pieces, one after another
  std::vector<std::string_view> pieces;
  bool built = false;
};

// The layouts last seen at one level: records may alternate between a few.
struct LevelLayouts {
  static constexpr size_t kSize = 8;
  KeyLayout layouts[kSize];
  size_t last = 0;    // the one that served last, looked at first
  size_t oldest = 0;  // the one a new layout replaces
};

template <typename Sink>
class PrettyPrinter {
 public:
  explicit PrettyPrinter(Sink& out) : out_(out) {}

  void value(Value value, size_t level) {
    if (value.is_array()) {
      std::span<const Value> items = value.as_array();
      if (items.empty()) {
        out_.write("[]");
        return;
      }
      if constexpr (std::is_same_v<Sink, StagedWriter>) {
        if (level + 1 < kMostIndentedLevel) {
          items_to_staged(items, level);
          return;
        }
      }
      out_.put('[');
      bool first = true;
      for (const Value& item : items) {
        if (!first) out_.put(',');
        first = false;
        new_line(level + 1, out_);
        this->value(item, level + 1);
      }
      new_line(level, out_);
      out_.put(']');
    } else if (value.is_object()) {
      Object members = value.as_object();
      if (members.empty()) {
        out_.write("{}");
        return;
      }
      if (const KeyLayout* layout = layout_for(members, level)) {
        if constexpr (std::is_same_v<Sink, StagedWriter>) {
          record_to_staged(*layout, members, level);
          return;
        }
        // Each level's layouts stay in place while deeper levels are written.
        for (size_t i = 0; i < members.size(); ++i) {
          out_.write(layout->pieces[i]);
          this->value(members.value(i), level + 1);
        }
        out_.write(layout->pieces.back());
        return;
      }
      out_.put('{');
      bool first = true;
      for (const Member& member : members) {
        if (!first) out_.put(',');
        first = false;
        new_line(level + 1, out_);
        string_to(member.key, out_, "\": ");
        this->value(member.value, level + 1);
      }
      new_line(level, out_);
      out_.put('}');
    } else {
      scalar_to(value, out_);
    }
  }

 private:
  // A record in a known layout, written in long stretches: its pieces and scalars laid down
  // through one cursor into room asked of the staging buffer once, and counted once, rather than
  // a dozen separate appends per record. Each value is checked to fit before it is written, and
  // nothing counts until the stretch is committed: a value that does not fit, or a container,
  // ends the stretch, and goes through the general path before the next stretch begins.
  void record_to_staged(const KeyLayout& layout, Object members, size_t level) {
    // Enough for most records, and small enough that the staging buffer is handed over nearly
    // full (room is made by handing it over).
    constexpr size_t kRecordRoom = 4096;
    // Room for what a stretch writes besides its values: the pieces of the layout.
    size_t pieces = layout.text.size() + kPieceBlock + kSlack;
    if (pieces >= kRecordRoom / 2) {
      for (size_t i = 0; i < members.size(); ++i) {
        out_.write(layout.pieces[i]);
        this->value(members.value(i), level + 1);
      }
      out_.write(layout.pieces.back());
      return;
    }
    char* to = out_.room(kRecordRoom);
    char* limit = to + (kRecordRoom - pieces);  // what the values may take, pieces kept
    for (size_t i = 0; i < members.size(); ++i) {
      to = copy_piece(to, layout.pieces[i]);
      Value value = members.value(i);
      if (char* written = scalar_to_raw(value, to, static_cast<size_t>(limit - to))) {
        to = written;
        continue;
      }
      out_.commit(to);
      this->value(value, level + 1);
      to = out_.room(kRecordRoom);
      limit = to + (kRecordRoom - pieces);
    }
    to = copy_piece(to, layout.pieces.back());
    out_.commit(to);
  }

  // The elements of an array written in long stretches, as the members of a record are: a
  // line feed and indentation before each, copied from one run of spaces, then the element.
  void items_to_staged(std::span<const Value> items, size_t level) {
    constexpr size_t kRoom = 4096;
    size_t inner = 1 + 2 * (level + 1);  // a line feed and the elements' indentation
    char* to = out_.room(kRoom);
    char* limit = to + (kRoom - inner - 2 * kSlack - 4);
    *to++ = '[';
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) *to++ = ',';
      to = copy_blocks(to, kIndent, inner);
      char* written = scalar_to_raw(items[i], to, static_cast<size_t>(limit - to));
      if (written != nullptr) {
        to = written;
        continue;
      }
      out_.commit(to);
      this->value(items[i], level + 1);
      to = out_.room(kRoom);
      limit = to + (kRoom - inner - 2 * kSlack - 4);
    }
    to = copy_blocks(to, kIndent, inner - 2);
    *to++ = ']';
    out_.commit(to);
  }

  // Writes the scalar `value` at `to` when it fits in `left` bytes (slack included), and returns
  // its end; nullptr for a container, or a value that does not fit.
  static char* scalar_to_raw(Value value, char* to, size_t left) {
    if (left < kMaxNumberLength) return nullptr;  // room for any scalar but a string
    switch (value.kind()) {
      case Kind::String: {
        size_t size = value.as_string().size();
        if (size >= left ||
            (ValueBits::is_plain_string(value) ? size + 2 + kSlack : escaped_bound(size)) > left) {
          return nullptr;
        }
        return string_value_to_raw(value, to);
      }
      case Kind::Null:
        std::memcpy(to, "null", 4);
        return to + 4;
      case Kind::Boolean:
        if (value.as_boolean()) {
          std::memcpy(to, "true", 4);
          return to + 4;
        }
        std::memcpy(to, "false", 5);
        return to + 5;
      case Kind::Array:
      case Kind::Object:
        return nullptr;
      default:
        return to + format_number(value, to);
    }
  }

  // A piece of a built layout: one fixed-size block when short, which the padding after the
  // pieces keeps inside the layout's text (and the room's slack inside the staging buffer).
  static char* copy_piece(char* to, std::string_view piece) {
    if (piece.size() <= kPieceBlock) {
      std::memcpy(to, piece.data(), kPieceBlock);
      return to + piece.size();
    }
    return copy_blocks(to, piece.data(), piece.size());
  }

  static bool same_keys(const KeyLayout& layout, Object members) {
    return layout.list == ValueBits::key_list(members) && layout.keys.size() == members.size();
  }

  // The built layout of `members` at `level`, or nullptr when their keys are new there (they are
  // then remembered: building the pieces pays from the second use). A layout in use at an outer
  // level stays as it is.
  const KeyLayout* layout_for(Object members, size_t level) {
    if (level >= levels_.size()) levels_.resize(level + 1);
    if (levels_[level] == nullptr) levels_[level] = std::make_unique<LevelLayouts>();
    LevelLayouts& seen = *levels_[level];
    for (size_t i = 0; i < LevelLayouts::kSize; ++i) {
      size_t at = (seen.last + i) % LevelLayouts::kSize;
      if (same_keys(seen.layouts[at], members)) {
        seen.last = at;
        KeyLayout& layout = seen.layouts[at];
        if (!layout.built) build(layout, level);
        return &layout;
      }
    }
    KeyLayout& layout = seen.layouts[seen.oldest];
    seen.oldest = (seen.oldest + 1) % LevelLayouts::kSize;
    layout.built = false;
    layout.keys.assign(ValueBits::key_list(members), ValueBits::key_list(members) + members.size());
    layout.list = ValueBits::key_list(members);
    return nullptr;
  }

  static void build(KeyLayout& layout, size_t level) {
    layout.text.clear();
    StringSink sink{layout.text};
    std::vector<size_t> ends;
    for (size_t i = 0; i < layout.keys.size(); ++i) {
      sink.put(i == 0 ? '{' : ',');
      new_line(level + 1, sink);
      string_to(layout.keys[i], sink, "\": ");
      ends.push_back(layout.text.size());
    }
    new_line(level, sink);
    sink.put('}');
    ends.push_back(layout.text.size());
    // Padding, so that any piece of up to kPieceBlock bytes can be copied as one whole block.
    layout.text.append(kPieceBlock, ' ');
    layout.pieces.clear();
    size_t begin = 0;
    for (size_t end : ends) {
      layout.pieces.emplace_back(layout.text.data() + begin, end - begin);
      begin = end;
    }
    layout.built = true;
  }

  Sink& out_;
  // One set per level, each made at its first need and never moved: a value being written
  // holds its level's layout while deeper levels are added.
  std::vector<std::unique_ptr<LevelLayouts>> levels_;
};

template <typename Sink>
void pretty_to(Value value, size_t level, Sink& out) {
  PrettyPrinter<Sink> printer(out);
  printer.value(value, level);
}

}  // namespace

void write_pretty(Value value, StagedWriter& out) { pretty_to(value, 0, out); }

}  // namespace internal

void write_pretty(Value value, Writer& out) {
  internal::StagedWriter staged(out);
  internal::pretty_to(value, 0, staged);
}

std::string pretty(Value value) {
  std::string text;
  internal::StringSink sink{text};
  internal::pretty_to(value, 0, sink);
  return text;
}

}  // namespace tovra::json
