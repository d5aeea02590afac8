// Small text helpers of the transport: tokens, blanks, base64 (ASCII case is text/ascii.h's).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovra::http {

// Whether `c` may appear in an HTTP token (a method, a field name).
bool is_token_char(unsigned char c);
// `text` without leading and trailing spaces and tabs.
std::string_view trim_blanks(std::string_view text);
// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);
// Decodes standard base64, ignoring ASCII whitespace; nothing when the text is not base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tovra::http
