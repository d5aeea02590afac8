// The terminal forms of server text: one mapping of characters, two rules for backslashes.
#include "text/terminal.h"

#include <cstddef>
#include <cstdint>

#include "text/utf8.h"

namespace tovra::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Whether the character is a command to a terminal, or reorders what follows it.
bool is_shown_escaped(char32_t c) {
  return (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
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
bool shown_as_escape_start(const unsigned char* p, const unsigned char* end) {
  if (p == end) return false;
  if (*p == '\\' || *p == 'u') return true;
  if (*p < 0x80) return is_shown_escaped(*p);
  ptrdiff_t length = sequence_length(p, end);
  return length > 0 && is_shown_escaped(decode(p, length));
}

template <bool kDoubleBackslashes>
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
      bool doubled = kDoubleBackslashes && shown_as_escape_start(p + 1, end);
      out.append(doubled ? "\\\\" : "\\");
      ++p;
    } else if (*p < 0x80) {
      if (is_shown_escaped(*p)) {
        append_escape(out, *p);
      } else {
        out.push_back(static_cast<char>(*p));  // line feed, tab
      }
      ++p;
    } else if (ptrdiff_t length = sequence_length(p, end); length < 0) {
      out.append(kReplacement);
      p += -length;
    } else {
      char32_t c = decode(p, length);
      if (is_shown_escaped(c)) {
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

std::string terminal_text(std::string_view text) { return shown<true>(text); }

std::string terminal_json(std::string_view json) { return shown<false>(json); }

void write_free_text(Writer& out, std::string_view text) {
  if (out.display() == Display::Terminal) {
    out.write(terminal_text(text));
  } else {
    out.write(text);
  }
}

}  // namespace tovra::text
