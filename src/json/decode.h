// The JSON decoder: one text in, whole or in pieces, a Document or an error with its position out.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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
// decoded string is well-formed UTF-8. The Document holds copies of the strings: `text` may go
// once decode() returns.
Expected<Document, DecodeError> decode(std::string_view text);

// Decodes one text that arrives in pieces, each as far as it goes before the next one comes,
// into what decode() gives for the whole text, whatever the pieces. Only the piece of a unit
// of the grammar (a string, a number) that a piece ends inside is kept until the next.
class TextDecoder {
 public:
  TextDecoder();
  TextDecoder(TextDecoder&&) noexcept;
  TextDecoder& operator=(TextDecoder&&) noexcept;
  ~TextDecoder();

  // Where the next bytes of the text may be written: never empty. Memory that cannot be had
  // ends the process (base/out_of_memory.h).
  std::span<char> room();
  // `count` bytes were written at the start of room(): decodes what they complete.
  void commit(size_t count);
  // Bytes that arrived elsewhere, decoded where they are as far as they go: only what a unit
  // they end inside needs is copied.
  void feed(std::string_view bytes);
  // The text ended: the Document, or the first error of the whole text.
  Expected<Document, DecodeError> finish();
  // Whether an error is already certain, whatever follows; the bytes fed from then on are
  // not looked at.
  bool failed() const;
  // While no bytes are there: makes the memory the next ones will need ready (its pages faulted
  // in), a little at a time. Returns whether there was any to make ready.
  bool prepare();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovra::json
