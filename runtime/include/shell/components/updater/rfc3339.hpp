#pragma once
// Internet date-times (RFC 3339): date, the letter T, time with optional fraction, offset.
#include <cstdint>
#include <string>
#include <string_view>

#include <result.hpp>

namespace shell::updater {

struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;          // 60 only for a leap second in the last minute of a UTC day
  uint32_t nanosecond = 0;  // digits past the ninth are dropped
  int offset_minutes = 0;   // east of UTC
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Strict: "1985-04-12T23:20:50.52Z", "1996-12-19T16:39:57-08:00"; "t" and "z" may be lower case.
// The error names what was wrong, e.g. "day out of range for the month".
Result<DateTime> parse_rfc3339(std::string_view text);

// The value written back in RFC 3339 form, with the fraction only when there is one.
std::string to_string(const DateTime& value);

}  // namespace shell::updater
