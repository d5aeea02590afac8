// The compact writer: request bodies, table cells and one-line answers.
#include <cstring>
#include <string>
#include <type_traits>

#include "json/internal/escape.h"
#include "json/internal/number_format.h"
#include "json/internal/scan.h"
#include "json/internal/sinks.h"
#include "json/internal/staged_writer.h"
#include "json/internal/value_bits.h"
#include "json/write.h"
#include "text/utf8.h"

namespace tovra::json {

namespace internal {

namespace {

// Decoded values nest at most 127 levels, so plain recursion is bounded here.
template <typename Sink>
void compact_to(Value value, Sink& out) {
  if (value.is_array()) {
    out.put('[');
    bool first = true;
    for (const Value& item : value.as_array()) {
      if (!first) out.put(',');
      first = false;
      compact_to(item, out);
    }
    out.put(']');
  } else if (value.is_object()) {
    out.put('{');
    bool first = true;
    bool plain_keys = ValueBits::has_plain_keys(value);
    for (const Member& member : value.as_object()) {
      if (!first) out.put(',');
      first = false;
      if constexpr (std::is_same_v<Sink, StagedWriter>) {
        if (plain_keys && plain_string_to_staged(member.key, out, ':')) {
          compact_to(member.value, out);
          continue;
        }
      }
      string_to(member.key, out, "\":");
      compact_to(member.value, out);
    }
    out.put('}');
  } else {
    scalar_to(value, out);
  }
}

// The bytes an escaped string adds to its own: one for each two-character escape, five for each
// \u00xx.
size_t escape_overhead(std::string_view text) {
  size_t extra = 0;
  const char* end = text.data() + text.size();
  for (const char* p = find_string_stop(text.data(), end); p < end;
       p = find_string_stop(p + 1, end)) {
    switch (*p) {
      case '"':
      case '\\':
      case '\b':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
        extra += 1;
        break;
      default:
        extra += 5;
        break;
    }
  }
  return extra;
}

// The size of a string's text with its quotation marks, from what the decoder knows of it when
// it can.
template <bool kCharacters>
void add_string(Value value, std::string_view text, TextLength& length) {
  bool plain = ValueBits::is_plain_string(value);
  size_t extra = plain ? 0 : escape_overhead(text);
  length.bytes += text.size() + 2 + extra;
  if constexpr (kCharacters) {
    length.characters +=
        (plain && ValueBits::is_ascii_string(value) ? text.size() : text::count_characters(text)) +
        2 + extra;
  }
}

// The size of a value that is no container: in line in the loops below, so that only
// containers cost a call.
template <bool kCharacters>
[[gnu::always_inline]] inline void measure_scalar(Value value, TextLength& length) {
  size_t size;
  switch (value.kind()) {
    case Kind::Null:
      size = 4;
      break;
    case Kind::Boolean:
      size = value.as_boolean() ? 4 : 5;
      break;
    case Kind::String:
      add_string<kCharacters>(value, value.as_string(), length);
      return;
    default:
      size = number_length(value);  // ASCII only
      break;
  }
  length.bytes += size;
  length.characters += kCharacters ? size : 0;
}

// The size of the compact text, counted without writing it; characters only when asked.
template <bool kCharacters>
void measure(Value value, TextLength& length) {
  auto measure_item = [&length](Value item) {
    if (item.is_array() || item.is_object()) {
      measure<kCharacters>(item, length);
    } else {
      measure_scalar<kCharacters>(item, length);
    }
  };
  if (value.is_array()) {
    std::span<const Value> items = value.as_array();
    size_t punctuation = 2 + (items.empty() ? 0 : items.size() - 1);
    length.bytes += punctuation;
    length.characters += kCharacters ? punctuation : 0;
    for (Value item : items) measure_item(item);
    return;
  }
  if (!value.is_object()) {
    measure_scalar<kCharacters>(value, length);
    return;
  }
  Object members = value.as_object();
  // Braces, commas, and the colon after each key.
  size_t punctuation = 2 + (members.empty() ? 0 : 2 * members.size() - 1);
  length.bytes += punctuation;
  length.characters += kCharacters ? punctuation : 0;
  bool plain_keys = ValueBits::has_plain_keys(value);
  for (const Member& member : members) {
    if (plain_keys) {
      length.bytes += member.key.size() + 2;
      length.characters += kCharacters ? member.key.size() + 2 : 0;
    } else {
      add_string<kCharacters>(Value::string_view(member.key), member.key, length);
    }
    measure_item(member.value);
  }
}

}  // namespace

void write_compact(Value value, StagedWriter& out) { compact_to(value, out); }

size_t compact_bytes(Value value) {
  TextLength length;
  measure<false>(value, length);
  return length.bytes;
}

namespace {

// A value that is no container, at `to`: in line in the loops below, so that only containers
// cost a call (the audit entries' details are two or three scalars each).
[[gnu::always_inline]] inline RawText scalar_to_raw(Value value, char* to) {
  switch (value.kind()) {
    case Kind::Null:
      std::memcpy(to, "null", 4);
      return {to + 4, true};
    case Kind::Boolean:
      if (value.as_boolean()) {
        std::memcpy(to, "true", 4);
        return {to + 4, true};
      }
      std::memcpy(to, "false", 5);
      return {to + 5, true};
    case Kind::String:
      return {string_value_to_raw(value, to), ValueBits::is_ascii_string(value)};
    default:
      return {to + format_number(value, to), true};
  }
}

bool is_container(Value value) { return value.is_array() || value.is_object(); }

}  // namespace

// Decoded values nest at most 127 levels, so plain recursion is bounded here too.
RawText compact_to_raw(Value value, char* to) {
  bool ascii = true;
  if (value.is_array()) {
    *to++ = '[';
    bool first = true;
    for (const Value& item : value.as_array()) {
      if (!first) *to++ = ',';
      first = false;
      RawText written = is_container(item) ? compact_to_raw(item, to) : scalar_to_raw(item, to);
      to = written.end;
      ascii = ascii && written.ascii;
    }
    *to++ = ']';
    return {to, ascii};
  }
  if (!value.is_object()) return scalar_to_raw(value, to);
  *to++ = '{';
  bool plain_keys = ValueBits::has_plain_keys(value);
  ascii = plain_keys;  // plain keys are ASCII too
  bool first = true;
  for (const Member& member : value.as_object()) {
    if (!first) *to++ = ',';
    first = false;
    *to++ = '"';
    to = plain_keys ? copy_blocks(to, member.key.data(), member.key.size())
                    : escape_to_raw(member.key, to);
    *to++ = '"';
    *to++ = ':';
    RawText written = is_container(member.value) ? compact_to_raw(member.value, to)
                                                 : scalar_to_raw(member.value, to);
    to = written.end;
    ascii = ascii && written.ascii;
  }
  *to++ = '}';
  return {to, ascii};
}

}  // namespace internal

using internal::StagedWriter;
using internal::StringSink;

void write_compact(Value value, Writer& out) {
  StagedWriter staged(out);
  internal::compact_to(value, staged);
}

std::string compact(Value value) {
  std::string text;
  StringSink sink{text};
  internal::compact_to(value, sink);
  return text;
}

TextLength compact_length(Value value) {
  TextLength length;
  internal::measure<true>(value, length);
  return length;
}

void write_string(std::string_view text, Writer& out) {
  StagedWriter staged(out);
  internal::string_to(text, staged);
}

}  // namespace tovra::json
