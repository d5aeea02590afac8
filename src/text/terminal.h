// How text that came from the server is shown on a terminal, where some characters are commands:
// a clipboard write (ESC ] 52), cursor moves and erasures (ESC [ 1A, ESC [ 2K, CSI as U+009B),
// or a reordering of the rest of the line (bidirectional overrides).
//
// Each such character is shown as "\u" and four lower-case hexadecimal digits, the form JSON
// itself gives control characters: every C0 control but line feed and tab, DEL, every C1
// control (U+0080 to U+009F), and the bidirectional embeddings, overrides and isolates
// (U+202A to U+202E, U+2066 to U+2069). Invalid UTF-8 is shown as U+FFFD.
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

// A JSON text as the writers make it, whose backslashes are all escapes already: only the
// characters JSON leaves raw (DEL, C1, the bidirectional controls) change, into escapes that
// read back as the same characters, so the text shown is still the same JSON.
std::string terminal_json(std::string_view json);

// Writes free text that holds the server's words (an error message, a key) to `out`: as it is,
// or in its terminal form when `out` is a terminal.
void write_free_text(Writer& out, std::string_view text);

}  // namespace tovra::text
