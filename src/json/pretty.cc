// The indented writer (`pretty_json`), with the layout cache that writes the records of a long
// list from pieces built once per key layout.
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

// A line feed and the indentation of `level`, in one write where it fits.
template <typename Sink>
void new_line(size_t level, Sink& out) {
  static constexpr char kIndent[] =
      "\n                                                                                ";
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

// The records of a long array share one key layout (the decoder gives them one key list), so
// what comes before each member's value, "{" or "," then the line feed, the indentation and
// the escaped key with ": ", is the same text from one record to the next. It is built once per
// layout and nesting level, and recognised by the identity of the key list.
constexpr size_t kPieceBlock = 32;

struct KeyLayout {
  const std::string_view* list = nullptr;  // the key list last seen at this level
  std::vector<std::string_view> keys;      // its keys
  std::string text;                        // the pieces, one after another
  std::vector<std::string_view> pieces;
  bool built = false;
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
          if (flat_to_staged(*layout, members)) return;
        }
        // Looked up again after each value: a value nested deeper than any before adds a level,
        // which may move the layouts.
        for (size_t i = 0; i < members.size(); ++i) {
          out_.write(layouts_[level].pieces[i]);
          this->value(members.value(i), level + 1);
        }
        out_.write(layouts_[level].pieces.back());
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
  // A record of scalars in a known layout, written in one piece: laid down through one cursor
  // into room asked of the staging buffer once, and counted once, rather than a dozen separate
  // appends per record. Each value is checked to fit before it is written; nothing counts until
  // the commit, so a record that turns out to hold a container or not to fit is simply left for
  // the general path (false), which writes over what was laid down.
  bool flat_to_staged(const KeyLayout& layout, Object members) {
    // Enough for most records, and small enough that the staging buffer is handed over nearly
    // full (room is made by handing it over).
    constexpr size_t kRecordRoom = 4096;
    size_t pieces = layout.text.size() + kPieceBlock + kSlack;
    if (pieces >= kRecordRoom / 2) return false;
    char* to = out_.room(kRecordRoom);
    char* const limit = to + (kRecordRoom - pieces);  // what the values may take, pieces kept
    for (size_t i = 0; i < members.size(); ++i) {
      to = copy_piece(to, layout.pieces[i]);
      Value value = members.value(i);
      size_t left = static_cast<size_t>(limit - to);
      if (left < kMaxNumberLength) return false;  // room for any scalar but a string
      switch (value.kind()) {
        case Kind::String: {
          size_t size = value.as_string().size();
          if (size >= left ||
              (ValueBits::is_plain_string(value) ? size + 2 + kSlack : escaped_bound(size)) > left)
            return false;
          to = string_value_to_raw(value, to);
          break;
        }
        case Kind::Null:
          std::memcpy(to, "null", 4);
          to += 4;
          break;
        case Kind::Boolean:
          if (value.as_boolean()) {
            std::memcpy(to, "true", 4);
            to += 4;
          } else {
            std::memcpy(to, "false", 5);
            to += 5;
          }
          break;
        case Kind::Array:
        case Kind::Object:
          return false;
        default:
          to += format_number(value, to);
          break;
      }
    }
    to = copy_piece(to, layout.pieces.back());
    out_.commit(to);
    return true;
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

  // The built layout of `members` at `level`, or nullptr when their keys are new there (they are
  // then remembered: building the pieces pays from the second use) or the cache was given up.
  // The cache is memory spent for speed; when that memory cannot be had, the rest of the text
  // is written without it, since part of the text may be out already and must not be left
  // unfinished. A layout in use at an outer level stays as it is.
  const KeyLayout* layout_for(Object members, size_t level) {
    if (!caching_) return nullptr;
    try {
      if (level >= layouts_.size()) layouts_.resize(level + 1);
      KeyLayout& layout = layouts_[level];
      if (same_keys(layout, members)) {
        if (!layout.built) build(layout, level);
        return &layout;
      }
      layout.list = ValueBits::key_list(members);
      layout.keys.assign(ValueBits::key_list(members),
                         ValueBits::key_list(members) + members.size());
      layout.built = false;
    } catch (const std::bad_alloc&) {
      caching_ = false;
    }
    return nullptr;
  }

  static bool same_keys(const KeyLayout& layout, Object members) {
    return layout.list == ValueBits::key_list(members) && layout.keys.size() == members.size();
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
  std::vector<KeyLayout> layouts_;
  bool caching_ = true;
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
