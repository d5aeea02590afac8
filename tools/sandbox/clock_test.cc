// RFC 3339 reading and writing of the sandbox's instants: what the audit-log filter relies on.
#include "clock.h"

#include <gtest/gtest.h>

namespace tovra::sandbox {
namespace {

// Checks the sandbox's instants with tables of literal cases and fixed millisecond values, so no
// result depends on the machine's clock. One test feeds texts to the parser, including those it
// must refuse; the next formats instants and parses the texts back, tying both directions
// together. The last pins the midnight computation at its boundaries.
constexpr Instant k2025_01_31T08 = 1738310400000;  // 2025-01-31T08:00:00Z

TEST(Rfc3339, ReadsDateTimesWithOffsetsAndFractions) {
  struct Case {
    const char* text;
    // Empty means the text must be refused, which keeps a refusal distinct from the epoch, whose
    // expected value is an engaged 0.
    std::optional<Instant> expected;
  };
  const Case cases[] = {
      {"2025-01-31T08:00:00Z", k2025_01_31T08},
      {"2025-01-31t08:00:00z", k2025_01_31T08},
      {"2025-01-31 08:00:00Z", k2025_01_31T08},
      {"2025-01-31T10:00:00+02:00", k2025_01_31T08},
      {"2025-01-31T03:30:00-04:30", k2025_01_31T08},
      {"2025-01-31T08:00:00.250Z", k2025_01_31T08 + 250},
      {"2025-01-31T08:00:00.1Z", k2025_01_31T08 + 100},
      {"2025-01-31T08:00:00.123999Z", k2025_01_31T08 + 123},
      {"2025-01-31T00:30:00+01:00", k2025_01_31T08 - 8 * 3600000 - 1800000},  // previous day
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1000},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2016-12-31T23:59:60Z", 1483228800000},  // leap second: next minute
      // Refused.
      {"", std::nullopt},
      {"2025-01-31", std::nullopt},
      {"2025-01-31T08:00:00", std::nullopt},
      {"2025-01-31T08:00Z", std::nullopt},
      {"2025-1-31T08:00:00Z", std::nullopt},
      {"2025-13-01T08:00:00Z", std::nullopt},
      {"2025-00-01T08:00:00Z", std::nullopt},
      {"2023-02-29T08:00:00Z", std::nullopt},
      {"2025-04-31T08:00:00Z", std::nullopt},
      {"2025-01-31T24:00:00Z", std::nullopt},
      {"2025-01-31T08:60:00Z", std::nullopt},
      {"2025-01-31T08:00:61Z", std::nullopt},
      {"2025-01-31T08:00:00.Z", std::nullopt},
      {"2025-01-31T08:00:00+0200", std::nullopt},
      {"2025-01-31T08:00:00+24:00", std::nullopt},
      {"2025-01-31T08:00:00 02:00", std::nullopt},  // a "+" that a form decoder turned into a blank
      {"2025-01-31T08:00:00Zjunk", std::nullopt},
      {"2025-01-31X08:00:00Z", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the failing row; EXPECT_EQ does not stop the loop, so the remaining rows still run.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_rfc3339(c.text), c.expected);
  }
}

TEST(Rfc3339, WritesUtcSecondsThatReadBack) {
  struct Case {
    Instant instant;
    const char* text;
  };
  const Case cases[] = {
      {k2025_01_31T08, "2025-01-31T08:00:00Z"},
      {k2025_01_31T08 + 999, "2025-01-31T08:00:00Z"},  // truncated, never rounded up
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {1709164800000, "2024-02-29T00:00:00Z"},
      {253402300799000, "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_rfc3339(c.instant), c.text);
    // Reading back yields the instant floored to its second. C++ remainders keep the dividend's
    // sign, hence the second modulo: for -1, (-1 + 1000) % 1000 = 999, and -1 - 999 = -1000.
    EXPECT_EQ(parse_rfc3339(c.text), c.instant - (c.instant % 1000 + 1000) % 1000);
  }
}

TEST(Rfc3339, NextMidnightIsStrictlyLater) {
  EXPECT_EQ(next_utc_midnight(k2025_01_31T08), 1738368000000);  // 2025-02-01T00:00:00Z
  // An instant already at midnight moves on a full day.
  EXPECT_EQ(next_utc_midnight(1738368000000), 1738368000000 + 86400000);
  // One millisecond before the epoch, the next midnight is the epoch itself, so negative instants
  // must not round toward zero.
  EXPECT_EQ(next_utc_midnight(-1), 0);
}

}  // namespace
}  // namespace tovra::sandbox
