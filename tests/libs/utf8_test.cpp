/*
 * Checks that lossy conversion, validity checking, decoding to code points and step-by-step
 * sequence reading all split ill-formed UTF-8 at the same places. Each split yields one
 * replacement character.
 */
#include "utf8/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The replacement character's encoding, concatenated into the expected strings below.
const std::string r(utf8::replacement);

TEST(Utf8, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string lossy;
  };
  const Case cases[] = {
      {"well-formed text stays", "a\u00e9\u20ac\U0001F600", "a\u00e9\u20ac\U0001F600"},
      {"empty", "", ""},
      {"a lone continuation byte", "a\x80" "b", "a" + r + "b"},
      {"bytes that never start a sequence", "\xC0\xC1\xF5\xFF", r + r + r + r},
      {"a three-byte sequence cut short", "a\xE2\x82" "b", "a" + r + "b"},
      {"a four-byte sequence cut short at the end", "a\xF0\x9F\x98", "a" + r},
      {"an overlong form", "\xE0\x80\xAF", r + r + r},
      {"a surrogate", "\xED\xA0\x80", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"the standard's mixed example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  // Each row checks three views at once. lossy must match. is_valid must be true exactly when
  // lossy changes nothing. Decoding and then encoding must give the lossy text, so decode inserts
  // the same replacements.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8::lossy(c.bytes), c.lossy);
    EXPECT_EQ(utf8::is_valid(c.bytes), c.bytes == c.lossy);
    EXPECT_EQ(utf8::encode(utf8::decode(c.bytes)), c.lossy) << "decoding reads the same code points";
  }
}

TEST(Utf8, SequencesDecodeToTheirCodePoints) {
  EXPECT_EQ(utf8::decode("a\u00e9\u20ac\U0001F600"), U"a\u00e9\u20ac\U0001F600");
  EXPECT_EQ(utf8::decode("\xF0\x9F\x98" "a"), U"\uFFFD" "a");
  // length is the number of bytes consumed. For an ill-formed start, it covers the whole maximal
  // subpart (two bytes here), and code_point is left empty.
  const auto s = utf8::next_sequence("\u20ac!");
  EXPECT_EQ(s.length, 3u);
  EXPECT_EQ(s.code_point, U'\u20ac');
  const auto bad = utf8::next_sequence("\xF0\x9F!");
  EXPECT_EQ(bad.length, 2u);
  EXPECT_FALSE(bad.code_point);
}

TEST(Utf8, AppendingKeepsWhatIsThere) {
  // append_lossy adds to the end of out and keeps the existing "pw:" prefix.
  std::string out = "pw:";
  utf8::append_lossy(out, "a\xFF" "b");
  EXPECT_EQ(out, "pw:a" + r + "b");
}

}  // namespace
