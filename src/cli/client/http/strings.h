// Small text helpers of the transport: ASCII case, blanks, base64.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovra::http {

// Whether `c` may appear in an HTTP token (a method, a field name).
bool is_token_char(unsigned char c);
// `text` with the ASCII capitals lowered; other bytes unchanged.
std::string lower_case(std::string_view text);
// Equality without regard to ASCII case.
bool equals_ignoring_case(std::string_view a, std::string_view b);
// `text` without leading and trailing spaces and tabs.
std::string_view trim_blanks(std::string_view text);
// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);
// Decodes standard base64, ignoring ASCII whitespace; nothing when the text is not base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tovra::http
