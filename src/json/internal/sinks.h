// The sinks the writers write to besides a staging buffer (a string, a counter), and a scalar
// written to any of them.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/internal/escape.h"
#include "json/internal/number_format.h"
#include "json/internal/staged_writer.h"
#include "json/internal/value_bits.h"
#include "json/value.h"
#include "json/write.h"
#include "text/utf8.h"

namespace tovra::json::internal {

// Appends to a std::string (compact(), pretty_json()).
struct StringSink {
  std::string& text;
  void put(char c) { text.push_back(c); }
  void write(std::string_view piece) { text.append(piece); }
};

template <typename Sink>
void scalar_to(Value value, Sink& out) {
  if constexpr (std::is_same_v<Sink, StagedWriter>) {
    // Numbers are formatted straight into the staging buffer, without a copy.
    Kind kind = value.kind();
    if (kind == Kind::Unsigned || kind == Kind::Signed || kind == Kind::Double) {
      char* to = out.room(kMaxNumberLength);
      if (kind == Kind::Unsigned) {
        to = std::to_chars(to, to + kMaxNumberLength, value.as_unsigned()).ptr;
      } else if (kind == Kind::Signed) {
        to = std::to_chars(to, to + kMaxNumberLength, value.as_signed()).ptr;
      } else {
        to += format_number(value, to);
      }
      out.commit(to);
      return;
    }
    if (kind == Kind::String && ValueBits::is_plain_string(value) &&
        plain_string_to_staged(value.as_string(), out))
      return;
  }
  char buffer[kMaxNumberLength];
  switch (value.kind()) {
    case Kind::Null:
      out.write("null");
      return;
    case Kind::Boolean:
      out.write(value.as_boolean() ? std::string_view("true") : std::string_view("false"));
      return;
    case Kind::Unsigned:
    case Kind::Signed:
    case Kind::Double:
      // A staging buffer took numbers above, straight into its room.
      if constexpr (!std::is_same_v<Sink, StagedWriter>)
        out.write(std::string_view(buffer, format_number(value, buffer)));
      return;
    case Kind::String:
      string_to(value.as_string(), out);
      return;
    case Kind::Array:
    case Kind::Object:
      return;  // the callers write containers themselves
  }
}

}  // namespace tovra::json::internal
