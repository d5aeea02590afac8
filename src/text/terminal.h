// How text that came from the server is shown on a terminal, where some characters are commands:
// a clipboard write (ESC ] 52), cursor moves and erasures (ESC [ 1A, ESC [ 2K, CSI as U+009B),
// a reordering of the rest of the line (bidirectional overrides), a line or a column of its own
// (a line feed in an error message or a cell forges a cause line or a row), or nothing visible
// at all (a zero-width mark, which misaligns columns).
//
// Each such character is shown as "\u" and four lower-case hexadecimal digits, the form JSON
// itself gives control characters: every C0 control (line feed and tab too, in free text),
// DEL, every C1 control (U+0080 to U+009F), the soft hyphen U+00AD, the Arabic letter mark
// U+061C, the zero-width and direction marks U+200B to U+200F, the line and paragraph
// separators U+2028 and U+2029, the bidirectional embeddings, overrides and isolates (U+202A
// to U+202E, U+2066 to U+2069) and the zero-width no-break space U+FEFF. Invalid UTF-8 is
// shown as U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include "base/writer.h"

namespace tovra::text {

// Free text: a table cell, an error message, a key. A backslash is shown doubled when what it
// stands before is shown starting with a backslash or with "u", so that the screen is never
// ambiguous: "\u001b" there is the escape character, "\\u001b" the six characters "\u001b",
// while a backslash elsewhere ("C:\temp") is shown as it is.
std::string terminal_text(std::string_view text);

// A JSON text as the writers make it, whose backslashes are all escapes already and whose line
// feeds and tabs are its layout: only the characters JSON leaves raw (DEL, C1, the marks and
// the bidirectional controls) change, into escapes that read back as the same characters, so
// the text shown is still the same JSON.
std::string terminal_json(std::string_view json);

// Writes free text that holds the server's words (an error message, a key) to `out`: as it is,
// or in its terminal form when `out` is a terminal.
void write_free_text(Writer& out, std::string_view text);

}  // namespace tovra::text
