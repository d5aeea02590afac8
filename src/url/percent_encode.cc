// Percent-encoding and -decoding of URL components.
#include "url/percent_encode.h"

#include "text/ascii.h"
#include "text/utf8.h"

namespace tovra::url {
namespace detail {

// Turns URL text into ASCII with percent escapes, and back. Encoding copies runs of unaffected
// bytes whole, escapes other ASCII bytes singly, and hands a byte from 0x80 up to this helper,
// which reads one UTF-8 sequence. A negative length marks an invalid sequence; its magnitude is
// the number of bytes that one replacement escape stands for, so the caller advances by the
// returned count.
size_t append_encoded_non_ascii(std::string& out, std::string_view in, size_t p) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  const ptrdiff_t length = text::sequence_length(bytes + p, bytes + in.size());
  if (length < 0) {
    out.append("%EF%BF%BD");
    return static_cast<size_t>(-length);
  }
  for (ptrdiff_t i = 0; i < length; ++i) append_escaped_byte(out, bytes[p + i]);
  return static_cast<size_t>(length);
}

}  // namespace detail

void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set) {
  const uint8_t bit = detail::set_bit(set);
  size_t p = 0;
  while (p < text.size()) {
    // Copy the run of bytes that stay as they are in one go; only the rest goes byte by byte.
    size_t run = p;
    while (run < text.size() &&
           (detail::kEncodeTable.mask[static_cast<unsigned char>(text[run])] & bit) == 0) {
      ++run;
    }
    out.append(text.data() + p, run - p);
    p = run;
    if (p == text.size()) break;
    const auto b = static_cast<unsigned char>(text[p]);
    if (b >= 0x80) {
      p += detail::append_encoded_non_ascii(out, text, p);
    } else {
      detail::append_escaped_byte(out, b);
      ++p;
    }
  }
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  append_percent_encoded(out, text, set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text; for "%4" at the end the test fails and "%" is copied.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = text::hex_value(text[i + 1]);
      const int low = text::hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // Decoded bytes are not read again, so "%2541" becomes "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace tovra::url
