// Instants of the sandbox: the clock, and RFC 3339 in both directions.
#include "clock.h"

#include <chrono>
#include <cstdio>

namespace tovra::sandbox {
namespace {

// Instants are milliseconds since 1970-01-01 UTC, with days of equal length and no leap seconds.
constexpr int64_t kMillisPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so that a leap day comes last; January and February belong to
  // the year before.
  year -= month <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // falls in era -1, as year 399 of it.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  // March is month 0, and (153 * m + 2) / 5 is the number of days before month m: 31 for April, 61
  // for May. The unsigned addition of -3 wraps around to the right result.
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01, which therefore
  // gives 0.
  return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil: day 0 gives year 1970, month 1, day 1.
Civil civil_from_days(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  // Removes the leap days already passed in the era, so that dividing by 365 gives the year.
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  return {static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2), month, day};
}

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, because it indexes the table; parse_rfc3339 checks it beforehand.
unsigned days_in_month(int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Reads exactly `count` decimal digits at `at`, advancing it.
std::optional<unsigned> digits(std::string_view text, size_t& at, size_t count) {
  // Requires `at` to be no greater than the size, or the unsigned subtraction would wrap. On
  // failure `at` does not move.
  if (text.size() - at < count) return std::nullopt;
  unsigned value = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  at += count;
  return value;
}

bool expect(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

Instant now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Milliseconds are dropped: 1234 gives 1970-01-01T00:00:01Z.
std::string format_rfc3339(Instant instant) {
  int64_t days = instant / kMillisPerDay;
  int64_t millis = instant % kMillisPerDay;
  // Before 1970 the remainder is negative. For -1 it becomes 86399999 on day -1, hence
  // 1969-12-31T23:59:59Z.
  if (millis < 0) {
    millis += kMillisPerDay;
    --days;
  }
  Civil date = civil_from_days(days);
  int64_t seconds = millis / 1000;
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60));
  return buffer;
}

std::optional<Instant> parse_rfc3339(std::string_view text) {
  size_t at = 0;
  auto year = digits(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  auto month = digits(text, at, 2);
  if (!month || *month < 1 || *month > 12 || !expect(text, at, '-')) return std::nullopt;
  auto day = digits(text, at, 2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  // RFC 3339 allows a lower-case "t" and, as a note, a space between date and time.
  if (at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' ')) {
    return std::nullopt;
  }
  ++at;
  auto hour = digits(text, at, 2);
  if (!hour || *hour > 23 || !expect(text, at, ':')) return std::nullopt;
  auto minute = digits(text, at, 2);
  if (!minute || *minute > 59 || !expect(text, at, ':')) return std::nullopt;
  auto second = digits(text, at, 2);
  // Second 60 is accepted for leap seconds and runs into the next minute: 23:59:60Z equals
  // 00:00:00Z of the following day.
  if (!second || *second > 60) return std::nullopt;

  int64_t millis = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    size_t first = at;
    // ".5" gives 500 and ".1239" gives 123: after three digits the scale is 0, so further digits
    // are read but add nothing.
    int64_t scale = 100;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      millis += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }

  int64_t offset_minutes = 0;
  // The zone is mandatory, since a local time alone does not fix an instant.
  if (at >= text.size()) return std::nullopt;
  char zone = text[at++];
  if (zone == '+' || zone == '-') {
    auto offset_hours = digits(text, at, 2);
    if (!offset_hours || *offset_hours > 23 || !expect(text, at, ':')) return std::nullopt;
    auto offset_rest = digits(text, at, 2);
    if (!offset_rest || *offset_rest > 59) return std::nullopt;
    offset_minutes = *offset_hours * 60 + *offset_rest;
    if (zone == '-') offset_minutes = -offset_minutes;
  } else if (zone != 'Z' && zone != 'z') {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  // Subtracting the offset gives UTC. 01:00:00+02:00 yields -3600 seconds, which correctly lands
  // at 23:00 on the previous day.
  int64_t seconds_of_day = *hour * 3600 + *minute * 60 + *second - offset_minutes * 60;
  return days_from_civil(*year, *month, *day) * kMillisPerDay + seconds_of_day * 1000 + millis;
}

// The result is strictly later than the input: 0 gives 86400000, a full day on, while -1 gives 0.
Instant next_utc_midnight(Instant instant) {
  int64_t days = instant / kMillisPerDay;
  if (instant % kMillisPerDay < 0) --days;
  return (days + 1) * kMillisPerDay;
}

}  // namespace tovra::sandbox
