// The compact writer: request bodies, table cells and one-line answers.
#include <string>

#include "json/internal/escape.h"
#include "json/internal/sinks.h"
#include "json/internal/staged_writer.h"
#include "json/write.h"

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
    for (const Member& member : value.as_object()) {
      if (!first) out.put(',');
      first = false;
      string_to(member.key, out, "\":");
      compact_to(member.value, out);
    }
    out.put('}');
  } else {
    scalar_to(value, out);
  }
}

}  // namespace

void write_compact(Value value, StagedWriter& out) { compact_to(value, out); }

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
  internal::LengthSink sink;
  internal::compact_to(value, sink);
  return sink.length;
}

void write_string(std::string_view text, Writer& out) {
  StagedWriter staged(out);
  internal::string_to(text, staged);
}

}  // namespace tovra::json
