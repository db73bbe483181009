// Publication dates: what RFC 3339 allows and nothing else.
#include <gtest/gtest.h>

#include <shell/components/updater/rfc3339.hpp>

namespace {

using shell::updater::DateTime;
using shell::updater::parse_rfc3339;

// Every case here parses and must equal the expected DateTime field by field. Offsets are in
// minutes: -08:00 gives -480 and +00:20 gives 20. Lowercase 't' and 'z' are accepted. 2000 is a
// leap year because it is divisible by 400. Second 60 passes both at 23:59:60Z and at
// 15:59:60-08:00, which is the same instant in UTC. Fractions become nanoseconds: ".52" gives
// 520'000'000, and the ten-digit ".1234567891" keeps nine digits, 123'456'789.
TEST(Rfc3339, AcceptsTheInternetDateTimeForms) {
  const std::vector<std::pair<const char*, DateTime>> cases = {
      {"1985-04-12T23:20:50.52Z", {1985, 4, 12, 23, 20, 50, 520'000'000, 0}},
      {"1996-12-19T16:39:57-08:00", {1996, 12, 19, 16, 39, 57, 0, -480}},
      {"1937-01-01t12:00:27.87+00:20", {1937, 1, 1, 12, 0, 27, 870'000'000, 20}},
      {"2024-02-29T00:00:00z", {2024, 2, 29, 0, 0, 0, 0, 0}},
      {"2000-02-29T00:00:00Z", {2000, 2, 29, 0, 0, 0, 0, 0}},
      {"1990-12-31T23:59:60Z", {1990, 12, 31, 23, 59, 60, 0, 0}},
      {"1990-12-31T15:59:60-08:00", {1990, 12, 31, 15, 59, 60, 0, -480}},
      {"2024-01-01T00:00:00.1234567891Z", {2024, 1, 1, 0, 0, 0, 123'456'789, 0}},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_rfc3339(text);
    // ASSERT stops at the first text that fails, so the comparison below never dereferences a
    // failed result.
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, expected) << text;
  }
  // Printing drops trailing zeros of the fraction, so ".500" comes back as ".5". The offset is
  // written as it was given, not converted to UTC.
  EXPECT_EQ(to_string(*parse_rfc3339("1996-12-19T16:39:57.500-08:00")), "1996-12-19T16:39:57.5-08:00");
}

// Each refusal carries its own message, and the tests compare it exactly. 1900 is not a leap year,
// since it is divisible by 100 but not by 400. Second 60 at 12:00 UTC is refused, unlike 23:59:60
// above. Full-width digits do not count as a year, and a trailing space after 'Z' is refused.
TEST(Rfc3339, RefusesEverythingElseSayingWhy) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", "expected a four-digit year"},
      {"24-01-01T00:00:00Z", "expected a four-digit year"},
      {"2024/01/01T00:00:00Z", "expected '-' after the year"},
      {"2024-1-01T00:00:00Z", "expected a two-digit month"},
      {"2024-00-01T00:00:00Z", "month out of range"},
      {"2024-13-01T00:00:00Z", "month out of range"},
      {"2023-02-29T00:00:00Z", "day out of range for the month"},
      {"1900-02-29T00:00:00Z", "day out of range for the month"},
      {"2024-04-31T00:00:00Z", "day out of range for the month"},
      {"2024-05-01", "expected 'T' between the date and the time"},
      {"2024-05-01 12:00:00Z", "expected 'T' between the date and the time"},
      {"2024-05-01T24:00:00Z", "hour out of range"},
      {"2024-05-01T12:60:00Z", "minute out of range"},
      {"2024-05-01T12:00:61Z", "second out of range"},
      {"2024-05-01T12:00:60Z", "second out of range"},
      {"2024-05-01T12:00Z", "expected ':' after the minute"},
      {"2024-05-01T12:00:00.Z", "expected a digit after the decimal point"},
      {"2024-05-01T12:00:00", "expected an offset: 'Z', or +hh:mm or -hh:mm"},
      {"2024-05-01T12:00:00+0100", "expected an offset of the form +hh:mm or -hh:mm"},
      {"2024-05-01T12:00:00+24:00", "offset out of range"},
      {"2024-05-01T12:00:00Z ", "unexpected characters after the offset"},
      {"２０２４-05-01T12:00:00Z", "expected a four-digit year"},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = parse_rfc3339(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
}

}  // namespace
