// Wall-clock instants of the sandbox and their RFC 3339 form, as the answers and filters use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::sandbox {

// Milliseconds since 1970-01-01T00:00:00Z.
using Instant = int64_t;

// The current time.
Instant now();

// UTC, second precision, e.g. "2025-01-31T08:00:00Z". Seconds are truncated, so that an instant
// copied from an answer and given back as a lower bound still includes the entry it came from.
std::string format_rfc3339(Instant instant);

// Reads an RFC 3339 date-time ("2025-01-31T08:00:00Z", "2025-01-31t10:00:00.250+02:00",
// "2025-01-31 08:00:00Z"): years 0000 to 9999, fractions kept to the millisecond, any offset
// up to ±23:59. A leap second (:60) is read as second 0 of the next minute. Anything else is
// refused: the result is then empty.
std::optional<Instant> parse_rfc3339(std::string_view text);

// The next midnight UTC after `instant`: when daily quotas start over.
Instant next_utc_midnight(Instant instant);

}  // namespace tovra::sandbox
