// The JSON decoder: one text in, a Document or an error with its position out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/expected.h"
#include "json/value.h"

namespace tovra::json {

// Why a text did not decode, and where: line counted from 1, column the count of bytes read on
// that line up to and including the offending one (0 at the start of a line).
struct DecodeError {
  std::string description;  // e.g. "EOF while parsing a value", "expected value"
  size_t line = 0;
  size_t column = 0;
  // "{description} at line {line} column {column}"
  std::string text() const;
};

// Accepts exactly one JSON value surrounded by optional space, tab, LF and CR. Nesting of 128
// arrays or objects or more is refused ("recursion limit exceeded"); the decoder never recurses
// on the native stack, so any input is safe. Ill-formed UTF-8 is read as if each maximal
// subpart of it were U+FFFD (and positions count the bytes of that repaired text), so every
// decoded string is well-formed UTF-8. The Document takes ownership of `text` and its strings
// point into it where they need no unescaping.
Expected<Document, DecodeError> decode(Bytes text);
// Same, copying the text (tests and small inputs).
Expected<Document, DecodeError> decode(std::string_view text);

}  // namespace tovra::json
