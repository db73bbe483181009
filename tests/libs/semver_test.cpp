/*
 * Tests semver::parse, compare and the comparison operators, mostly against shared vectors in
 * semver/semver_vectors.json under the test data directory. parse_ok rows give the expected fields
 * and display text, and parse_err rows give the exact error message. The ordering lists must rank
 * strictly ascending under every comparison. Further cases pin numbers to 64 bits, check that
 * messages name the part being read, and show where leading zeros are allowed. must_parse records
 * a failure but returns a default Version, so a test goes on, and ordering_fault gathers every
 * failed check for one pair into a single string.
 */
#include "build_paths.hpp"
#include "semver/version.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

const json& vectors() {
  // Read and parsed once, on first use, then shared by every test. json::parse throws on a missing
  // or malformed file, failing the first test to ask.
  static const json data = [] {
    std::ifstream in(build_paths::testdata_dir() / "semver/semver_vectors.json");
    return json::parse(in);
  }();
  return data;
}

// Inputs as JSON strings, so blanks and NULs are visible in failure messages.
std::string shown(const std::string& text) { return json(text).dump(-1, ' ', false, json::error_handler_t::replace); }

semver::Version must_parse(const std::string& text) {
  auto v = semver::parse(text);
  if (!v) {
    ADD_FAILURE() << shown(text) << " does not parse: " << v.error();
    // A default Version lets the caller keep running its checks, while the failure is already
    // recorded.
    return {};
  }
  return *v;
}

std::string fields(const semver::Version& v) {
  // All five parts plus the display text in one string, so a mismatch shows every field side by
  // side.
  return std::to_string(v.major) + " " + std::to_string(v.minor) + " " + std::to_string(v.patch) + " pre='" + v.pre +
         "' build='" + v.build + "' display='" + v.to_string() + "'";
}

// Checks that lo ranks strictly below hi through compare() and every operator;
// returns what went wrong, or "" when nothing did.
std::string ordering_fault(const std::string& lo_text, const std::string& hi_text) {
  const semver::Version lo = must_parse(lo_text), hi = must_parse(hi_text);
  std::string fault;
  if (!(semver::compare(lo, hi) < 0)) fault += " compare(lo,hi)>=0";
  if (!(semver::compare(hi, lo) > 0)) fault += " compare(hi,lo)<=0";
  // Each operator must give true one way and false the other way, so an operator that always
  // returns true still fails.
  if (!(lo < hi) || hi < lo) fault += " operator<";
  if (!(hi > lo) || lo > hi) fault += " operator>";
  if (!(lo <= hi) || hi <= lo) fault += " operator<=";
  if (!(hi >= lo) || lo >= hi) fault += " operator>=";
  if (lo == hi || !(lo != hi)) fault += " equality";
  // Reflexivity: a value compares equal to itself and not below itself.
  if (semver::compare(lo, lo) != 0 || !(lo == lo) || lo < lo) fault += " lo not equal to itself";
  return fault;
}

// A list of n items checks n(n-1)/2 pairs; five items give ten.
void expect_ascending(const std::vector<std::string>& list) {
  // Every pair, not just neighbours, so a non-transitive order shows up.
  for (size_t i = 0; i < list.size(); ++i)
    for (size_t j = i + 1; j < list.size(); ++j)
      EXPECT_EQ(ordering_fault(list[i], list[j]), "") << shown(list[i]) << " < " << shown(list[j]);
}

TEST(SemverVectors, ParseOkRowsGiveTheirFieldsAndDisplay) {
  for (const auto& row : vectors().at("parse_ok")) {
    const std::string input = row.at("input");
    auto v = semver::parse(input);
    if (!v) {
      ADD_FAILURE() << shown(input) << " rejected: " << v.error();
      continue;
    }
    // Built from the row's fields, so fields() compares parsed and expected values in the same
    // form.
    const semver::Version expected{row.at("major").get<uint64_t>(), row.at("minor").get<uint64_t>(),
                                   row.at("patch").get<uint64_t>(), row.at("pre").get<std::string>(),
                                   row.at("build").get<std::string>()};
    EXPECT_EQ(fields(*v), fields(expected)) << shown(input);
    // Display is checked against the row on its own, apart from the fields.
    EXPECT_EQ(v->to_string(), row.at("display").get<std::string>()) << shown(input);
  }
}

TEST(SemverVectors, ParseErrRowsAreRejectedWithTheirMessage) {
  for (const auto& row : vectors().at("parse_err")) {
    const std::string input = row.at("input");
    auto v = semver::parse(input);
    if (v.ok()) {
      ADD_FAILURE() << shown(input) << " accepted as " << v->to_string();
      continue;
    }
    // A rejection must carry exactly the row's message, not just any error.
    EXPECT_EQ(v.error(), row.at("error").get<std::string>()) << shown(input);
  }
}

TEST(SemverVectors, AscendingPairsRankLowBelowHigh) {
  for (const auto& row : vectors().at("ascending_pairs")) {
    // Each row is a two-element array, lower version first.
    const std::string lo = row.at(0), hi = row.at(1);
    EXPECT_EQ(ordering_fault(lo, hi), "") << shown(lo) << " < " << shown(hi);
  }
}

TEST(SemverVectors, PrecedenceExampleListIsStrictlyAscending) {
  expect_ascending(vectors().at("spec_order").get<std::vector<std::string>>());
}

TEST(SemverVectors, BuildMetadataListIsStrictlyAscending) {
  expect_ascending(vectors().at("build_metadata_order").get<std::vector<std::string>>());
}

TEST(SemverOrder, ReleasesPreReleasesAndBuilds) {
  expect_ascending({"0.1.1", "0.1.2", "0.2.0"});
  // A pre-release ranks below its release, and a build suffix ranks above the plain release.
  expect_ascending({"0.1.1-beta", "0.1.1", "0.1.1+1"});
  // Numeric identifiers order by value even beyond 64 bits, and stay below
  // alphanumeric ones.
  expect_ascending({"1.0.0-9", "1.0.0-18446744073709551615", "1.0.0-18446744073709551616",
                    "1.0.0-99999999999999999999999", "1.0.0-a"});
  // Build metadata orders numeric below alphanumeric, and "a" below "a.0" below "b": an equal
  // prefix with more identifiers ranks higher.
  expect_ascending({"1.0.0+9", "1.0.0+99999999999999999999999", "1.0.0+a", "1.0.0+a.0", "1.0.0+b"});
}

TEST(SemverOrder, EqualOnlyWhenEveryPartIsEqual) {
  EXPECT_EQ(semver::compare(must_parse("1.2.3-rc.1+b.7"), must_parse("1.2.3-rc.1+b.7")), 0);
  EXPECT_TRUE(must_parse("1.2.3-rc.1+b.7") == must_parse("1.2.3-rc.1+b.7"));
  // Build metadata takes part in equality: a different or missing build makes two versions
  // unequal.
  EXPECT_FALSE(must_parse("1.2.3+a") == must_parse("1.2.3+b"));
  EXPECT_FALSE(must_parse("1.2.3+a") == must_parse("1.2.3"));
}

TEST(SemverParse, NumbersSpanTheFull64Bits) {
  // UINT64_MAX, 18446744073709551615, is the largest value each part accepts.
  const auto max = must_parse("18446744073709551615.18446744073709551615.18446744073709551615");
  EXPECT_EQ(max.major, UINT64_MAX);
  EXPECT_EQ(max.minor, UINT64_MAX);
  EXPECT_EQ(max.patch, UINT64_MAX);
  EXPECT_EQ(max.to_string(), "18446744073709551615.18446744073709551615.18446744073709551615");

  struct Case {
    const char* input;
    const char* error;
  };
  // One past UINT64_MAX fails, as does a 20-digit number. The message names which of the three
  // parts overflowed.
  const Case too_big[] = {
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
      {"0.18446744073709551616.0", "value of minor version number exceeds u64::MAX"},
      {"0.0.18446744073709551616", "value of patch version number exceeds u64::MAX"},
      {"0.0.99999999999999999999", "value of patch version number exceeds u64::MAX"},
  };
  for (const auto& c : too_big) {
    auto v = semver::parse(c.input);
    ASSERT_FALSE(v.ok()) << c.input << " accepted";
    EXPECT_EQ(v.error(), c.error) << c.input;
  }
}

// Rejections beyond the shared vectors: each message names the part being read.
TEST(SemverParse, MalformedInputsAreRejectedNamingThePart) {
  struct Case {
    std::string input;
    std::string error;
  };
  const Case cases[] = {
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3\n", "unexpected character '\\n' after patch version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"1..3", "unexpected character '.' while parsing minor version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1-2.3", "unexpected character '-' after major version number"},
      {"1.2-3", "unexpected character '-' after minor version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.00", "invalid leading zero in patch version number"},
      {"1.2.3-a.01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a.", "empty identifier segment in pre-release identifier"},
      {"1.2.3-+b", "empty identifier segment in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a.", "empty identifier segment in build metadata"},
      {"1.2.3-a_b", "unexpected character '_' after pre-release identifier"},
      {"1.2.3-a+b+c", "unexpected character '+' after build metadata"},
      {"1.2.3+b-c_d", "unexpected character '_' after build metadata"},
      {"1.2.3-\xc3\xa9", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a\xc3\xa9", "unexpected character '\xc3\xa9' after pre-release identifier"},
      {"1.2.3-a\x7f", "unexpected character '\\u{7f}' after pre-release identifier"},
      {"1.2.3-a\xff", "unexpected character '\\x{ff}' after pre-release identifier"},
  };
  for (const auto& c : cases) {
    auto v = semver::parse(c.input);
    if (v.ok()) {
      ADD_FAILURE() << shown(c.input) << " accepted as " << v->to_string();
      continue;
    }
    EXPECT_EQ(v.error(), c.error) << shown(c.input);
  }
}

TEST(SemverParse, LeadingZerosAreFineInBuildMetadataAndAlphanumericPreRelease) {
  // "0a" and "0-0" are alphanumeric pre-release identifiers, and "0" alone has no leading zero, so
  // all are accepted. Build identifiers "00" and "007" are allowed too.
  const auto v = must_parse("0.0.0-0a.0-0.0+00.007");
  EXPECT_EQ(v.pre, "0a.0-0.0");
  EXPECT_EQ(v.build, "00.007");
  EXPECT_EQ(v.to_string(), "0.0.0-0a.0-0.0+00.007");
}

}  // namespace
