// Percent-encoding and -decoding of URL components.
#include "url/percent_encode.h"

namespace tovra::url {
namespace detail {

int utf8_sequence(std::string_view in, size_t p) {
  const auto lead = static_cast<unsigned char>(in[p]);
  int needed = 0;
  unsigned char lower = 0x80, upper = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    needed = 1;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    needed = 2;
    if (lead == 0xe0) lower = 0xa0;
    if (lead == 0xed) upper = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    needed = 3;
    if (lead == 0xf0) lower = 0x90;
    if (lead == 0xf4) upper = 0x8f;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  // Only the second byte has a narrowed range; the rest are plain continuation bytes.
  for (int i = 1; i <= needed; ++i) {
    if (p + i >= in.size()) return -i;
    const auto b = static_cast<unsigned char>(in[p + i]);
    if (b < lower || b > upper) return -i;
    lower = 0x80;
    upper = 0xbf;
  }
  return needed + 1;
}

size_t append_encoded_non_ascii(std::string& out, std::string_view in, size_t p) {
  const int length = utf8_sequence(in, p);
  if (length < 0) {
    out.append("%EF%BF%BD");
    return static_cast<size_t>(-length);
  }
  for (int i = 0; i < length; ++i) append_escaped_byte(out, static_cast<unsigned char>(in[p + i]));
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

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace tovra::url
