// Random identifiers and secrets of the sandbox, their hashes, and the comparison of tokens.
#pragma once

#include <string>
#include <string_view>

namespace tovra::sandbox {

// A random version-4 UUID in its 36-character lower-case form.
std::string random_uuid();

// A fresh secret: `prefix` followed by 64 lower-case hexadecimal digits (256 random bits).
std::string random_secret(std::string_view prefix);

// The lower-case hexadecimal SHA-256 of `text`: how API keys are kept, never the keys themselves.
std::string sha256_hex(std::string_view text);

// Whether two texts are equal, in a time that does not depend on where they differ nor on the
// length of either (both are hashed first), so that a wrong token reveals nothing of the right one.
bool equal_in_constant_time(std::string_view given, std::string_view expected);

}  // namespace tovra::sandbox
