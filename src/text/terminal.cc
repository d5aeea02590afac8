// The terminal forms of server text: one mapping of characters, two rules for backslashes.
#include "text/terminal.h"

#include <cstddef>
#include <cstdint>

#include "text/utf8.h"

namespace tovra::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Free text, or a JSON text whose own line feeds and tabs are its layout.
enum class Form { FreeText, Json };

// Whether the character is a command to a terminal, reorders what follows it, is not seen at
// all (so that columns measured on bytes do not line up), or, in free text, starts a line or
// jumps to a column of its own.
bool is_shown_escaped(char32_t c, Form form) {
  if (c == '\n' || c == '\t') return form == Form::FreeText;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

void append_escape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[] = {
      '\\', 'u', kHex[(c >> 12) & 0xF], kHex[(c >> 8) & 0xF], kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
  out.append(escape, sizeof escape);
}

// The scalar value of the well-formed sequence of `length` bytes at `p`.
char32_t decode(const unsigned char* p, ptrdiff_t length) {
  return first_character({reinterpret_cast<const char*>(p), static_cast<size_t>(length)}).value;
}

// Whether the character at `p` is shown starting with a backslash or a "u".
bool shown_as_escape_start(const unsigned char* p, const unsigned char* end, Form form) {
  if (p == end) return false;
  if (*p == '\\' || *p == 'u') return true;
  if (*p < 0x80) return is_shown_escaped(*p, form);
  ptrdiff_t length = sequence_length(p, end);
  return length > 0 && is_shown_escaped(decode(p, length), form);
}

// In free text a backslash is doubled where it could be read as the start of an escape; in
// JSON every backslash is an escape already.
template <Form kForm>
std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    // A run of printable ASCII, copied at once.
    const unsigned char* run = p;
    while (p < end && *p >= 0x20 && *p < 0x7F && *p != '\\') ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (p == end) break;
    if (*p == '\\') {
      bool doubled = kForm == Form::FreeText && shown_as_escape_start(p + 1, end, kForm);
      out.append(doubled ? "\\\\" : "\\");
      ++p;
    } else if (*p < 0x80) {
      if (is_shown_escaped(*p, kForm)) {
        append_escape(out, *p);
      } else {
        out.push_back(static_cast<char>(*p));  // a line feed or tab of JSON's layout
      }
      ++p;
    } else if (ptrdiff_t length = sequence_length(p, end); length < 0) {
      out.append(kReplacement);
      p += -length;
    } else {
      char32_t c = decode(p, length);
      if (is_shown_escaped(c, kForm)) {
        append_escape(out, c);
      } else {
        out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
      }
      p += length;
    }
  }
  return out;
}

}  // namespace

std::string terminal_text(std::string_view text) { return shown<Form::FreeText>(text); }

std::string terminal_json(std::string_view json) { return shown<Form::Json>(json); }

void write_free_text(Writer& out, std::string_view text) {
  if (out.display() == Display::Terminal) {
    out.write(terminal_text(text));
  } else {
    out.write(text);
  }
}

}  // namespace tovra::text
