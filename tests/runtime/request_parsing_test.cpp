// Reading command requests: header checks in their order, body by content type, reply literals.
#include <gtest/gtest.h>

#include <map>

#include <shell/channel.hpp>

#include "request_parsing.hpp"

namespace {

using Headers = std::map<std::string, std::string>;

// Runs parse_request_head on a plain header map. The lookup answers a null pointer for a header
// the map lacks, which the parser reports as missing. The path defaults to "/cmd", so a test that
// is not about the command can leave it out.
Result<shell::RequestHead> parse(const Headers& h, const std::string& path = "/cmd") {
  return shell::parse_request_head(path, [&h](const char* name) -> const char* {
    // Names are compared without case, as HTTP header names are, so every entry is scanned. A
    // map::find would compare case-sensitively and miss a name the parser asks for in other
    // letters.
    for (const auto& [k, v] : h)
      if (strcasecmp(k.c_str(), name) == 0) return v.c_str();
    return nullptr;
  });
}

// A header set that passes every check. Each failing case below changes one header of it, so the
// error it reports can only come from that header's check.
const Headers complete = {{"Content-Type", "application/json"}, {"Shell-Invoke-Key", "key"},
                          {"Origin", "https://app.example"}, {"Shell-Callback", "1"}, {"Shell-Error", "2"}};

// Gives a copy of complete with one header set to value, or removed when value is nullopt. For
// example, with("Origin", std::nullopt) keeps the other four headers.
Headers with(std::string name, std::optional<std::string> value) {
  Headers h = complete;
  if (value)
    h[name] = *value;
  else
    h.erase(name);
  return h;
}

// The cases follow the parser's own order: content type syntax, invoke key, origin, callback, then
// error id. For the ids, 4294967296 is one past the largest uint32, and "-1", "+", "" and "0x1"
// are not plain digits. The three partial header sets at the end show that only the earliest
// failure is reported. A lone "text/plain" fails on the missing key rather than on the
// unimplemented type, so the implemented-type check runs after all the header checks.
TEST(RequestHead, EachCheckInItsOrder) {
  struct Case {
    Headers headers;
    std::string message;
  };
  const std::vector<Case> cases = {
      {with("Content-Type", "no-slash"), "unknown content type"},
      {with("Content-Type", "text/"), "unknown content type"},
      {with("Content-Type", "a/b; =x"), "unknown content type"},
      {with("Shell-Invoke-Key", std::nullopt), "missing Shell-Invoke-Key header"},
      {with("Shell-Invoke-Key", "k\x01y"), "Shell invoke key header value must be a string"},
      {with("Origin", std::nullopt), "missing Origin header"},
      {with("Origin", "https://\xc3\xa9.example"), "Origin header value must be a string"},
      {with("Origin", "null"), "Origin header is not a valid URL"},
      {with("Shell-Callback", std::nullopt), "missing Shell-Callback header"},
      {with("Shell-Callback", "1\x7f"), "Shell callback header value must be a string"},
      {with("Shell-Callback", "-1"), "Shell callback header value must be a numeric string"},
      {with("Shell-Callback", "4294967296"), "Shell callback header value must be a numeric string"},
      {with("Shell-Callback", ""), "Shell callback header value must be a numeric string"},
      {with("Shell-Callback", "+"), "Shell callback header value must be a numeric string"},
      {with("Shell-Error", std::nullopt), "missing Shell-Error header"},
      {with("Shell-Error", "\x01"), "Shell error header value must be a string"},
      {with("Shell-Error", "0x1"), "Shell error header value must be a numeric string"},
      {with("Shell-Error", "000004294967296"), "Shell error header value must be a numeric string"},
      // A media type no body reader takes is known from the header alone.
      {with("Content-Type", "text/plain; charset=utf-8"), "content type text/plain is not implemented"},
      // The first failing check wins.
      {Headers{{"Content-Type", "bad"}}, "unknown content type"},
      {Headers{{"Shell-Callback", "x"}}, "missing Shell-Invoke-Key header"},
      {Headers{{"Content-Type", "text/plain"}}, "missing Shell-Invoke-Key header"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.headers);
    // Stops at a case the parser accepted, so error() is only read on a failed result.
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
}

// "+4294967295" is the largest uint32 with a leading plus, and it is accepted where 4294967296 was
// not. The command is the path without its leading slash, with %3A decoded to ':' and %7C to '|'.
// The origin's href gains a trailing slash.
TEST(RequestHead, AcceptedForms) {
  auto r = parse(with("Shell-Callback", "+4294967295"), "/plugin%3Aevent%7Clisten");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->callback, 4294967295u);
  EXPECT_EQ(r->error, 2u);
  EXPECT_EQ(r->command, "plugin:event|listen");
  EXPECT_EQ(r->origin.href(), "https://app.example/");
  EXPECT_EQ(r->content_type, "application/json");

  // A missing Content-Type defaults to octet-stream. A present one is lowercased and loses its
  // parameters, so "Application/JSON; charset=..." compares as application/json.
  EXPECT_EQ(parse(with("Content-Type", std::nullopt))->content_type, "application/octet-stream");
  EXPECT_EQ(parse(with("Content-Type", "Application/JSON; charset=\"utf-8\""))->content_type, "application/json");
  EXPECT_EQ(parse(with("Shell-Invoke-Key", "with space\tand tab"))->invoke_key, "with space\tand tab");
  // %FF alone is not valid UTF-8 and decodes to one U+FFFD, which is EF BF BD in UTF-8. %E2%82
  // starts a three-byte sequence and lacks its last byte, yet it still yields a single
  // replacement, not one per byte.
  EXPECT_EQ(parse(complete, "/a%FFb")->command, "a\xEF\xBF\xBD" "b") << "invalid UTF-8 becomes U+FFFD";
  EXPECT_EQ(parse(complete, "/a%E2%82b")->command, "a\xEF\xBF\xBD" "b") << "a sequence cut short is one U+FFFD";

  // Leading zeros do not make a number out of range.
  const std::pair<std::string, uint32_t> numbers[] = {
      {"00000000007", 7}, {"+0000000000004294967295", 4294967295u}, {"0", 0}, {"000", 0}};
  // Each text goes through both the header parser and parse_u32, so both keep one rule: the plus
  // and the leading zeros are dropped before the range check. Thus "+0000000000004294967295" is in
  // range, while "000004294967296" earlier was not.
  for (const auto& [text, value] : numbers) {
    auto ids = parse(with("Shell-Error", text));
    ASSERT_TRUE(ids.ok()) << text << ": " << ids.error();
    EXPECT_EQ(ids->error, value) << text;
    EXPECT_EQ(shell::parse_u32(text), value) << text;
  }
}

// An empty JSON body becomes an empty object, and an octet-stream body keeps its bytes unchanged.
// bytes.first(3) is an unterminated object, which must fail with the reader's message minus its
// library prefix. The 200000 nested brackets hit the 128-level limit: the 129th '[' sits at column
// 129.
TEST(RequestBody, ByContentType) {
  const std::string json = R"({"a":[1,2]})";
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(json.data()), json.size());
  EXPECT_EQ(std::get<shell::Json>(shell::parse_request_body("application/json", bytes).value()), shell::Json::parse(json));
  EXPECT_EQ(std::get<shell::Json>(shell::parse_request_body("application/json", {}).value()), shell::Json::object());
  EXPECT_EQ(std::get<shell::Bytes>(shell::parse_request_body("application/octet-stream", bytes).value()).size(), json.size());
  EXPECT_EQ(shell::parse_request_body("text/plain", bytes).error(), "content type text/plain is not implemented");
  auto bad = shell::parse_request_body("application/json", bytes.first(3));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().find("[json.exception"), std::string::npos) << "the reader's message without its library prefix";
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  auto too_deep = shell::parse_request_body("application/json", std::span(reinterpret_cast<const uint8_t*>(deep.data()), deep.size()));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error(), "parse error at line 1, column 129: nesting deeper than 128 levels");
}

TEST(ReplyLiteral, LargeObjectsGoThroughJsonParse) {
  const std::string at_limit = "[\"" + std::string(10236, 'a') + "\"]";
  ASSERT_EQ(at_limit.size(), 10240u);
  EXPECT_EQ(shell::script_literal(at_limit), at_limit);
  const std::string over = "[\"" + std::string(10237, 'a') + "\"]";
  EXPECT_EQ(shell::script_literal(over), "JSON.parse('" + over + "')");
  const std::string string_value = "\"" + std::string(20000, 'a') + "\"";
  EXPECT_EQ(shell::script_literal(string_value), string_value) << "only objects and arrays";
  const std::string quoted = "{\"k\":\"it's \\\\ \\\"x\\\"" + std::string(10240, ' ') + "\"}";
  EXPECT_EQ(shell::script_literal(quoted),
            "JSON.parse('{\"k\":\"it\\'s \\\\\\\\ \\\\\"x\\\\\"" + std::string(10240, ' ') + "\"}')");
}

}  // namespace
