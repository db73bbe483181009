// The reader for JSON from outside: the library's values and messages for ordinary texts, depth
// refused with the position of the bracket too many, and the repeated keys it reports.
#include <gtest/gtest.h>

#include <shell/json_reader.hpp>

namespace {

using shell::Json;
using shell::json_nesting_limit;
using shell::read_json;

// Makes depth opening brackets followed by as many closing ones, so nested_arrays(2) is "[[]]" and
// its nesting depth equals depth.
std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each level adds the five characters {"k": before the next, so the brace opening level n sits at
// column 5*(n-1)+1; nested_objects(2) is {"k":{"k":0}}.
std::string nested_objects(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += R"({"k":)";
  return text + "0" + std::string(depth, '}');
}

// Texts exactly at json_nesting_limit must still read. In the second loop, every text read_json
// rejects must also make Json::parse throw, and the error must equal json_error_message of that
// exception.
TEST(JsonReader, ReadsWhatTheLibraryReadsAndFailsWithItsMessage) {
  for (const std::string& text : std::vector<std::string>{"0", " true ", R"("\u00e9\ud83d\ude00")", "-12", "18446744073709551615", "1.5e3", R"({"b":1,"a":[null,{}]})",
        R"({"a":1,"a":[2]})", "[[[]],{}]", nested_arrays(json_nesting_limit), nested_objects(json_nesting_limit)}) {
    auto read = read_json(text);
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(*read, Json::parse(text)) << text;
  }
  for (const std::string& text : std::vector<std::string>{"", "  ", "[1,]", R"({"a" 1})", "\"\xff\"", "1 2", "1e400", "[1", "nul", "{\"a\":1}}"}) {
    auto read = read_json(text);
    ASSERT_FALSE(read) << text;
    try {
      const Json parsed = Json::parse(text);
      ADD_FAILURE() << "the library reads " << text << " as " << parsed.dump();
    } catch (const Json::exception& e) {
      EXPECT_EQ(read.error(), shell::json_error_message(e)) << text;
    }
  }
}

TEST(JsonReader, RefusesNestingPastTheLimitWhereItGoesPast) {
  const std::string too_deep = ": nesting deeper than 128 levels";
  struct Case {
    std::string text;
    std::string message;  // empty: read
  };
  // The columns follow from the builders: the 129th '[' is at column 129; the 129th brace is at
  // 5*128+1. After the two-space second line, the bracket is at 2+128=130. With "[0," the outer
  // array is level 1 and the objects start at column 4, so the 128th object is level 129 at
  // 3+5*127+1. The fourth case has 1+127 levels, so it reads.
  const std::vector<Case> cases = {
      {nested_arrays(json_nesting_limit + 1), "parse error at line 1, column 129" + too_deep},
      {nested_objects(json_nesting_limit + 1), "parse error at line 1, column " + std::to_string(5 * 128 + 1) + too_deep},
      // Brackets in strings do not count; lines and columns are the library's.
      {R"(["[{[{", )" "\n  " + nested_arrays(json_nesting_limit), "parse error at line 2, column 130" + too_deep},
      {R"(["[{[{", )" + nested_arrays(json_nesting_limit - 1) + "]", ""},
      // About 400 KB of nesting, closed or not, and deep values after a sound one.
      {nested_arrays(200'000), "parse error at line 1, column 129" + too_deep},
      {std::string(4'000'000, '['), "parse error at line 1, column 129" + too_deep},
      {"[0," + nested_objects(100'000) + "]", "parse error at line 1, column " + std::to_string(3 + 5 * 127 + 1) + too_deep},
      // A syntax error before the depth is reached is reported as such.
      {"[1 " + nested_arrays(200'000), "parse error at line 1, column 4: syntax error while parsing array - unexpected '['; "
                                       "expected ']'"},
  };
  for (const auto& c : cases) {
    auto read = read_json(c.text);
    // An empty expected message means the text must read.
    if (c.message.empty()) {
      EXPECT_TRUE(read) << read.error();
    } else {
      ASSERT_FALSE(read) << c.text.substr(0, 80);
      EXPECT_EQ(read.error(), c.message);
    }
  }
}

TEST(JsonReader, ReportsRepeatedKeysWithTheirObjectAndPath) {
  struct Seen {
    std::vector<std::string> path;
    std::string key;
    uint64_t object;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  auto read = read_json(R"({"a":1, "a":2, "b":[{"c":0}, {"c":0, "c":[]}], "d":{"e":{"f":0, "g":0, "f":1}}, "a":3})",
                        [&seen](const shell::RepeatedKey& r) {
                          seen.push_back({{r.path.begin(), r.path.end()}, std::string(r.key), r.object});
                        });
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, Json::parse(R"({"a":3, "b":[{"c":0}, {"c":[]}], "d":{"e":{"f":1, "g":0}}})"));
  const std::vector<Seen> expected = {
      {{}, "a", 1}, {{"b", "1"}, "c", 3}, {{"d", "e"}, "f", 5}, {{}, "a", 1}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
