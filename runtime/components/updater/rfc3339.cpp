/*
 * Parses and prints RFC 3339 timestamps. parse_rfc3339 reads the text from left to right, using
 * helpers that take a fixed count of digits or one expected character. It checks each field's
 * range as it goes, including the days in each month with leap years. After the offset it requires
 * the end of the text, and it checks that a second of 60 falls on the last UTC minute of a day.
 * to_string writes the fields back in canonical form.
 */
#include "shell/components/updater/rfc3339.hpp"

#include <cstdio>

namespace shell::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits off the front of `rest`.
bool take_digits(std::string_view& rest, int count, int& value) {
  // Fails when the text is too short or a non-digit appears. Nothing is consumed then, though
  // value may already be partly filled.
  if (rest.size() < static_cast<size_t>(count)) return false;
  value = 0;
  for (int i = 0; i < count; ++i) {
    if (!is_digit(rest[i])) return false;
    value = value * 10 + (rest[i] - '0');
  }
  rest.remove_prefix(count);
  return true;
}

bool take_char(std::string_view& rest, char expected) {
  if (rest.empty() || rest[0] != expected) return false;
  rest.remove_prefix(1);
  return true;
}

// Follows the Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must already lie in 1..12; parse_rfc3339 checks that before calling.
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  std::string_view rest = text;
  DateTime t;
  if (!take_digits(rest, 4, t.year)) return fail("expected a four-digit year");
  if (!take_char(rest, '-')) return fail("expected '-' after the year");
  if (!take_digits(rest, 2, t.month)) return fail("expected a two-digit month");
  if (t.month < 1 || t.month > 12) return fail("month out of range");
  if (!take_char(rest, '-')) return fail("expected '-' after the month");
  if (!take_digits(rest, 2, t.day)) return fail("expected a two-digit day");
  if (t.day < 1 || t.day > days_in_month(t.year, t.month)) return fail("day out of range for the month");
  // A lower-case 't' is accepted as well as 'T'; no other separator is.
  if (!take_char(rest, 'T') && !take_char(rest, 't')) return fail("expected 'T' between the date and the time");
  if (!take_digits(rest, 2, t.hour)) return fail("expected a two-digit hour");
  if (t.hour > 23) return fail("hour out of range");
  if (!take_char(rest, ':')) return fail("expected ':' after the hour");
  if (!take_digits(rest, 2, t.minute)) return fail("expected a two-digit minute");
  if (t.minute > 59) return fail("minute out of range");
  if (!take_char(rest, ':')) return fail("expected ':' after the minute");
  if (!take_digits(rest, 2, t.second)) return fail("expected a two-digit second");
  // 60 is allowed here for a leap second; where it may fall is checked once the offset is known.
  if (t.second > 60) return fail("second out of range");
  if (take_char(rest, '.')) {
    if (rest.empty() || !is_digit(rest[0])) return fail("expected a digit after the decimal point");
    // Each fraction digit is weighted down from 10^8 nanoseconds, so ".25" gives 2*10^8 + 5*10^7 =
    // 250000000. After nine digits scale reaches 0, and any further digits are consumed but add
    // nothing.
    uint32_t scale = 100'000'000;
    while (!rest.empty() && is_digit(rest[0])) {
      t.nanosecond += static_cast<uint32_t>(rest[0] - '0') * scale;
      scale /= 10;
      rest.remove_prefix(1);
    }
  }
  if (take_char(rest, 'Z') || take_char(rest, 'z')) {
    t.offset_minutes = 0;
  } else if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    const int sign = rest[0] == '-' ? -1 : 1;
    rest.remove_prefix(1);
    int hours = 0, minutes = 0;
    if (!take_digits(rest, 2, hours) || !take_char(rest, ':') || !take_digits(rest, 2, minutes))
      return fail("expected an offset of the form +hh:mm or -hh:mm");
    if (hours > 23 || minutes > 59) return fail("offset out of range");
    t.offset_minutes = sign * (hours * 60 + minutes);
  } else {
    return fail("expected an offset: 'Z', or +hh:mm or -hh:mm");
  }
  if (!rest.empty()) return fail("unexpected characters after the offset");
  if (t.second == 60) {
    // A leap second is inserted at the end of a UTC day only.
    const int utc_minute_of_day = ((t.hour * 60 + t.minute - t.offset_minutes) % 1440 + 1440) % 1440;
    if (utc_minute_of_day != 1439) return fail("second out of range");
  }
  return t;
}

// The fraction is printed as nine digits with trailing zeros dropped, so 250000000 ns gives ".25".
// An offset of 0 prints Z, which means a parsed +00:00 comes back as Z. An offset of -330 prints
// "-05:30".
std::string to_string(const DateTime& t) {
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                        t.second);
  std::string out(text, static_cast<size_t>(n));
  if (t.nanosecond != 0) {
    n = std::snprintf(text, sizeof text, ".%09u", t.nanosecond);
    std::string fraction(text, static_cast<size_t>(n));
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  if (t.offset_minutes == 0) return out + "Z";
  const int magnitude = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
  n = std::snprintf(text, sizeof text, "%c%02d:%02d", t.offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return out + std::string(text, static_cast<size_t>(n));
}

}  // namespace shell::updater
