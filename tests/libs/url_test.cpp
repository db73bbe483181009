/*
 * Checks the whatwg URL parser, its host-to-ASCII mapping and its percent-encoding against shared
 * JSON case files and against hand-written cases. The data-driven tests read a JSON array, skip
 * the bare strings in it, and compare each case's expected fields with what the parser or helper
 * returns. check_case turns one urltestdata case into an empty string or a list of mismatches, and
 * reads each named field through getter. The hand-written tests then pin exact error messages, the
 * contents of each encode set, setter behaviour, invalid UTF-8 handling and very large inputs.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "build_paths.hpp"
#include "whatwg/url.hpp"

namespace {

using nlohmann::json;

// Reads testdata/url/<name> under the build's test data directory and parses the whole file. If
// the file is missing or malformed, json::parse throws, and the calling test fails.
json load(const std::string& name) {
  std::ifstream file(build_paths::testdata_dir() / "url" / name);
  return json::parse(file);
}

// Cases of urltestdata.json this parser does not run, with the reason. Keep
// empty unless a case truly cannot apply here.
const std::map<std::string, std::string> kSkippedCases = {};

// The getters a case may give, and how to read each from a parsed URL.
std::string getter(const whatwg::Url& url, const std::string& name) {
  // Strings in the data are compared with these accessors' text forms: "host" goes through
  // host_with_port, "port" through port_text, and username and password are read straight from the
  // fields.
  if (name == "href") return url.href();
  if (name == "origin") return url.origin();
  if (name == "protocol") return url.protocol();
  if (name == "username") return url.username;
  if (name == "password") return url.password;
  if (name == "host") return url.host_with_port();
  if (name == "hostname") return url.hostname();
  if (name == "port") return url.port_text();
  if (name == "pathname") return url.pathname();
  if (name == "search") return url.search();
  if (name == "hash") return url.hash();
  // An unknown name records a failure and still returns an empty string, so the caller goes on and
  // may also report a mismatch for it.
  ADD_FAILURE() << "unknown getter " << name;
  return {};
}

// Empty when the case holds, else what went wrong.
std::string check_case(const json& test) {
  const std::string input = test["input"];
  // The base is parsed only when the case gives it as a string. A null base means the input is
  // parsed with no base.
  std::optional<whatwg::Url> base;
  if (test["base"].is_string()) {
    auto parsed_base = whatwg::parse(test["base"].get<std::string>());
    if (parsed_base) base = *parsed_base;
  }
  // If a base is given but does not parse, the input is never parsed and the case counts as a
  // failed parse, so it passes only when the case expects failure.
  const bool base_failed = test["base"].is_string() && !base;
  const auto url = base_failed ? Result<whatwg::Url>(fail("base failed")) : whatwg::parse(input, base ? &*base : nullptr);

  // Cases marked "failure" pass exactly when parsing failed. An unexpected success is reported
  // along with the href it produced.
  if (test.value("failure", false)) return url ? "parsed as " + url->href() + ", expected failure" : "";
  if (!url) return "failed (" + url.error() + ")";
  std::string problems;
  // Only the fields a case names are compared, in this fixed order. Each mismatch is appended as "
  // name=<actual> want <expected>", with both values JSON-quoted so that whitespace and control
  // characters stay visible.
  for (const char* name : {"href", "origin", "protocol", "username", "password", "host", "hostname", "port",
                           "pathname", "search", "hash"}) {
    if (!test.contains(name)) continue;
    const std::string expected = test[name];
    const std::string actual = getter(*url, name);
    if (actual != expected) problems += std::string(" ") + name + "=" + json(actual).dump() + " want " + json(expected).dump();
  }
  return problems;
}

TEST(UrlTestData, EveryCaseParsesAsExpected) {
  int checked = 0;
  for (const auto& test : load("urltestdata.json")) {
    if (test.is_string()) continue;  // a comment
    const std::string input = test["input"];
    // Skipped inputs are left out of the count, so checked counts only the cases actually run.
    if (kSkippedCases.contains(input)) continue;
    ++checked;
    const std::string problem = check_case(test);
    if (!problem.empty())
      ADD_FAILURE() << "input " << json(input).dump() << " base " << test["base"].dump() << ": " << problem;
  }
  // Without this check, a data file that loads but holds no cases would pass silently.
  EXPECT_GT(checked, 0);
}

TEST(ToAsciiTestData, HostsMapAsExpected) {
  for (const auto& test : load("toascii.json")) {
    if (test.is_string()) continue;
    const std::string input = test["input"];
    const auto url = whatwg::parse("https://" + input + "/x");
    const auto ascii = whatwg::domain_to_ascii(input);
    // A null output means both routes must fail.
    if (test["output"].is_null()) {
      if (url) ADD_FAILURE() << json(input).dump() << ": URL parsed with host " << json(url->hostname()).dump();
      if (ascii) ADD_FAILURE() << json(input).dump() << ": domain_to_ascii gave " << json(*ascii).dump();
      continue;
    }
    const std::string output = test["output"];
    if (!url) {
      ADD_FAILURE() << json(input).dump() << ": URL failed (" << url.error() << "), want " << output;
    } else if (url->host_with_port() != output || url->hostname() != output || url->pathname() != "/x" ||
               url->href() != "https://" + output + "/x") {
      ADD_FAILURE() << json(input).dump() << ": URL " << json(url->href()).dump() << ", want host " << output;
    }
    if (!ascii)
      ADD_FAILURE() << json(input).dump() << ": domain_to_ascii failed (" << ascii.error() << "), want " << output;
    else if (*ascii != output)
      ADD_FAILURE() << json(input).dump() << ": domain_to_ascii gave " << json(*ascii).dump() << ", want " << output;
  }
}

TEST(PercentEncodingTestData, QueryAndFragmentUseUtf8) {
  // The same input is placed in both the query and the fragment. Both must encode to the case's
  // "utf-8" output, that output must equal the SpecialQuery encoding, and decoding it must give
  // back the exact input.
  for (const auto& test : load("percent-encoding.json")) {
    if (test.is_string()) continue;
    const std::string input = test["input"];
    const std::string output = test["output"]["utf-8"];
    const auto url = whatwg::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    if (!url) {
      ADD_FAILURE() << json(input).dump() << ": failed (" << url.error() << ")";
      continue;
    }
    EXPECT_EQ(url->search(), "?" + output) << json(input).dump();
    EXPECT_EQ(url->hash(), "#" + output) << json(input).dump();
    EXPECT_EQ(whatwg::percent_encode(input, whatwg::EncodeSet::SpecialQuery), output) << json(input).dump();
    EXPECT_EQ(whatwg::percent_decode(output), input) << json(input).dump();
  }
}

TEST(DomainToAscii, StrictModeAddsHyphenStd3AndLengthRules) {
  struct Case {
    std::string input;
    std::optional<std::string> lenient, strict;  // nullopt: fails
  };
  // 64 characters is one more than a DNS label may hold. Lenient mode keeps the label; strict mode
  // refuses it.
  const std::string long_label(64, 'x');
  // Each row gives the lenient and the strict result. Both modes lowercase ASCII and accept one
  // trailing dot. Only strict mode fails on underscores, leading or trailing hyphens, hyphens in
  // the third and fourth positions, empty labels, over-long labels and the "xn--a" label.
  const Case cases[] = {
      {"Example.COM", "example.com", "example.com"},
      {"EXAMPLE.b\u00fccher", "example.xn--bcher-kva", "example.xn--bcher-kva"},
      {"\u2665.net", "xn--g6h.net", "xn--g6h.net"},
      {"a.", "a.", "a."},
      {"a_b.example", "a_b.example", std::nullopt},
      {"-a.example", "-a.example", std::nullopt},
      {"ab--c.example", "ab--c.example", std::nullopt},
      {"\u2665-.net", "xn----m3p.net", std::nullopt},
      {"a..b", "a..b", std::nullopt},
      {long_label, long_label, std::nullopt},
      {"xn--a.example", "xn--a.example", std::nullopt},
      {"a\u00e9<\u0338", "xn--a-bga758w", std::nullopt},
      {"a\u200d.com", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  // Every row runs in both modes. A failed Result becomes nullopt, so a wrong success and a wrong
  // failure both show up in one comparison.
  for (const auto& c : cases) {
    for (const bool strict : {false, true}) {
      const auto result = whatwg::domain_to_ascii(c.input, strict);
      const auto& expected = strict ? c.strict : c.lenient;
      const std::optional<std::string> actual = result ? std::optional(*result) : std::nullopt;
      EXPECT_EQ(actual, expected) << json(c.input).dump() << (strict ? " (strict)" : "");
    }
  }
  // Called without a mode, so the default applies. '%' is refused with its own message rather than
  // a generic failure.
  const auto forbidden = whatwg::domain_to_ascii("a%b");
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error(), "invalid domain character");
}

TEST(DomainToAscii, HostsBrowsersAcceptAreAccepted) {
  struct Case {
    std::string input;
    std::optional<std::string> output;  // nullopt: fails
  };
  const Case cases[] = {
      // Right-to-left labels may hold symbols, as long as the label starts and ends right to left.
      {"\u05d0\u2665\u05d1.example", "xn--4dbc331w.example"},
      {"\u0627\u0661\u2665\u0628.example", "xn--mgbc4oy47j.example"},
      {"\u2665\u05d0.example", std::nullopt},
      // Combining marks after sharp s, final sigma and a hyphen.
      {"\u00df\u0301.example", "xn--zca60i.example"},
      {"\u03c2\u0301.example", "xn--lsa99a.example"},
      {"-\u0301.example", "xn----xbb.example"},
      {"\u0301a.example", std::nullopt},
      // Georgian capital letters map to their small forms.
      {"\u1c90\u1c91.example", "xn--lodc.example"},
      // A variation selector added in Unicode 14 is ignored.
      {"a\u180fb\u00e9.example", "xn--ab-cja.example"},
      // Joiners only where the joiner rules allow them.
      {"a\u200cb\u00e9.example", std::nullopt},
      {"\u0915\u094d\u200d\u0937.example", "xn--11b2ezcw70k.example"},
  };
  // No mode is passed here, so these rows test the default mode only. nullopt again means the call
  // must fail.
  for (const auto& c : cases) {
    const auto result = whatwg::domain_to_ascii(c.input);
    const std::optional<std::string> actual = result ? std::optional(*result) : std::nullopt;
    EXPECT_EQ(actual, c.output) << json(c.input).dump();
  }
}

TEST(UrlParse, FailuresCarryTheirMessage) {
  // A mailto URL has an opaque path, so it cannot serve as a base for the relative input "other"
  // below.
  const auto opaque_base = whatwg::parse("mailto:someone@example.com");
  ASSERT_TRUE(opaque_base);
  struct Case {
    std::string input;
    const whatwg::Url* base;
    std::string message;
  };
  const Case cases[] = {
      {"", nullptr, "relative URL without a base"},
      {"/path", nullptr, "relative URL without a base"},
      {"other", &*opaque_base, "relative URL with a cannot-be-a-base base"},
      {"https://", nullptr, "empty host"},
      {"http://user@/x", nullptr, "empty host"},
      {"http://:80/", nullptr, "empty host"},
      {"http://a:99999", nullptr, "invalid port number"},
      {"http://a:8o", nullptr, "invalid port number"},
      {"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
      {"http://0x100000000/", nullptr, "invalid IPv4 address"},
      {"http://[::1/", nullptr, "invalid IPv6 address"},
      {"http://[1:2:3]/", nullptr, "invalid IPv6 address"},
      {"http://a b/", nullptr, "invalid domain character"},
      {"http://a%25b/", nullptr, "invalid domain character"},
      {"sc://a<b/", nullptr, "invalid domain character"},
      {"http://xn--a.\xC3\x9F/", nullptr, "invalid international domain name"},
      {"http://\xEF\xBF\xBD/", nullptr, "invalid international domain name"},
  };
  for (const auto& c : cases) {
    const auto url = whatwg::parse(c.input, c.base);
    // A success is reported with its href. The expected message is checked only when parsing
    // failed.
    if (url)
      ADD_FAILURE() << json(c.input).dump() << " parsed as " << url->href();
    else
      EXPECT_EQ(url.error(), c.message) << json(c.input).dump();
  }
}

TEST(UrlParse, BackslashEndsTheAuthorityOfSpecialUrls) {
  // Read as userinfo "evil.example\" by parsers that treat '\' as ordinary,
  // which sends the request to app.example.com.
  const auto url = whatwg::parse("https://evil.example\\@app.example.com/");
  // The streamed error text is built only when the assertion fails, so error() is read only on a
  // failed parse.
  ASSERT_TRUE(url) << url.error();
  // For a special scheme, the backslash acts as a path separator. The host stops before it, the
  // "@" lands in the path, and no userinfo is left.
  EXPECT_EQ(url->hostname(), "evil.example");
  EXPECT_EQ(url->username, "");
  EXPECT_EQ(url->pathname(), "/@app.example.com/");

  // Not special: the backslash is part of the userinfo.
  const auto other = whatwg::parse("sc://evil.example\\@app.example.com/");
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->hostname(), "app.example.com");
  // Here the backslash stays in the userinfo and is percent-encoded as %5C.
  EXPECT_EQ(other->username, "evil.example%5C");
}

TEST(UrlParse, DefaultPortIsDroppedFromOrigin) {
  // 443 is the default port of https, so no port is stored and neither the origin nor the href
  // shows it. 8443 below is kept in the origin.
  const auto url = whatwg::parse("https://a.example:443/x");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->origin(), "https://a.example");
  EXPECT_EQ(url->port, std::nullopt);
  EXPECT_EQ(url->href(), "https://a.example/x");

  const auto other_port = whatwg::parse("https://a.example:8443/x");
  ASSERT_TRUE(other_port) << other_port.error();
  EXPECT_EQ(other_port->origin(), "https://a.example:8443");
  // default_port answers by scheme: wss shares https's 443, and file has no default port.
  EXPECT_EQ(whatwg::default_port("wss"), 443);
  EXPECT_EQ(whatwg::default_port("file"), std::nullopt);
}

TEST(UrlSetters, SearchAndHashAreEncodedAndClearable) {
  auto url = whatwg::parse("https://a.example/p?old#frag");
  ASSERT_TRUE(url) << url.error();

  // The leading "?" is dropped and the tab is removed. Space, apostrophe, "#" and the non-ASCII
  // letter are percent-encoded, and the fragment is left alone.
  url->set_search("?a b'#c\t\u00e9");
  EXPECT_EQ(url->search(), "?a%20b%27%23c%C3%A9");
  EXPECT_EQ(url->hash(), "#frag");
  // A lone "?" leaves an empty query, which is still serialized as "?". An empty string removes
  // the query and its "?" entirely.
  url->set_search("?");
  EXPECT_EQ(url->href(), "https://a.example/p?#frag");
  url->set_search("");
  EXPECT_EQ(url->href(), "https://a.example/p#frag");

  // In the fragment, space and backtick are encoded, but a second "#" is kept as it is.
  url->set_hash("#x y`#z");
  EXPECT_EQ(url->hash(), "#x%20y%60#z");
  url->set_hash("");
  EXPECT_EQ(url->href(), "https://a.example/p");

  // Only special URLs encode the apostrophe in the query.
  auto other = whatwg::parse("sc://h/p");
  ASSERT_TRUE(other) << other.error();
  other->set_search("it's");
  EXPECT_EQ(other->href(), "sc://h/p?it's");

  // The result reads back as the same URL.
  auto reparsed = whatwg::parse(url->href());
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(*reparsed, *url);
}

TEST(UrlParse, InvalidUtf8ReadsAsReplacementCharacter) {
  // Each maximal invalid byte run becomes one percent-encoded replacement character. That gives
  // two in the path for the two separate bad bytes, one for the cut-short pair in the query, and
  // one for the lone continuation byte in the fragment.
  const auto url = whatwg::parse("https://a.example/\xFF\xC3?\xE2\x82#\x80");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(url->search(), "?%EF%BF%BD");
  EXPECT_EQ(url->hash(), "#%EF%BF%BD");

  // In the host, the same kind of bytes are refused rather than replaced, whether they appear raw
  // or come from percent-decoding %C0.
  EXPECT_FALSE(whatwg::parse("https://\xFF/"));
  EXPECT_FALSE(whatwg::parse("https://a%C0.example/"));
  EXPECT_EQ(whatwg::percent_encode("a\xF0\x9F", whatwg::EncodeSet::Path), "a%EF%BF%BD");
  EXPECT_FALSE(whatwg::domain_to_ascii("\xE2\x28\xA1.example"));
}

TEST(UrlParse, HugeInputsAreHandled) {
  // 1<<20 is 1,048,576 slashes. After the host, N slashes followed by "x/.." give N-1 empty
  // segments and then "x". ".." removes "x" and adds one empty segment, so the path has exactly N
  // segments. With N = 2, "//x/.." gives ["", ""].
  const std::string segments(1 << 20, '/');
  const auto deep = whatwg::parse("https://a.example" + segments + "x/..");
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_EQ(deep->path.size(), segments.size());

  std::string dots;
  // 1<<20 pairs of "a/../" cancel one by one and must collapse to the drive root.
  for (int i = 0; i < 1 << 20; ++i) dots += "a/../";
  const auto collapsed = whatwg::parse("file:///C:/" + dots);
  ASSERT_TRUE(collapsed) << collapsed.error();
  EXPECT_EQ(collapsed->href(), "file:///C:/");

  // 4 << 20 is 4,194,304 uppercase letters. The whole host is lowercased, and no length limit
  // rejects it.
  const auto long_host = whatwg::parse("https://" + std::string(4 << 20, 'A') + "/");
  ASSERT_TRUE(long_host) << long_host.error();
  EXPECT_EQ(long_host->hostname(), std::string(4 << 20, 'a'));

  // Labels far past DNS lengths still map, each as it would alone.
  std::string label;
  // label is 20 copies of one non-ASCII word, far longer than a DNS label, yet domain_to_ascii
  // still maps it.
  for (int i = 0; i < 20; ++i) label += "B\xC3\xBC""cher";
  const auto label_ascii = whatwg::domain_to_ascii(label);
  ASSERT_TRUE(label_ascii) << label_ascii.error();
  std::string unicode_host = label, ascii_host = *label_ascii;
  // This builds a host of 5001 copies of label. Its hostname must be each label's standalone
  // mapping, joined by dots.
  for (int i = 0; i < 5000; ++i) {
    unicode_host += "." + label;
    ascii_host += "." + *label_ascii;
  }
  const auto unicode = whatwg::parse("https://" + unicode_host + "/");
  ASSERT_TRUE(unicode) << unicode.error();
  EXPECT_EQ(unicode->hostname(), ascii_host);

  // A million colons in brackets are not an IPv6 address. A host of a million nines ends in a
  // number, so it is read as an IPv4 number too large to hold. Both inputs must fail.
  EXPECT_FALSE(whatwg::parse("https://[" + std::string(1 << 20, ':') + "]/"));
  EXPECT_FALSE(whatwg::parse("https://" + std::string(1 << 20, '9') + "/"));
}

TEST(UrlParse, InputsPastFourGigabytesAreRefused) {
  // Address space only: the parser refuses before reading a byte.
  const std::size_t size = (std::size_t{1} << 32) + 1;
  // The mapping is read-only, anonymous and unreserved, so no memory is committed as long as no
  // page is touched.
  void* memory = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // Hosts that cannot reserve this much address space skip the test instead of failing it.
  if (memory == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GB of address space";
  const auto url = whatwg::parse(std::string_view(static_cast<const char*>(memory), size));
  // Unmapped before any assertion can return, so the reservation is released even when the test
  // fails.
  munmap(memory, size);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "URLs more than 4 GB are not supported");
}

TEST(PercentEncoding, SetsNestAsTheStandardDefines) {
  // Space and every ASCII punctuation mark, plus the digits and letters only as range ends: 0, 9,
  // A, Z, a, z.
  const std::string printable = " !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~";
  using whatwg::EncodeSet;
  // C0Control encodes nothing printable. Fragment adds space, double quote, "<", ">" and backtick.
  // Query instead adds "#" but not backtick. SpecialQuery adds the apostrophe on top of Query.
  EXPECT_EQ(whatwg::percent_encode(printable, EncodeSet::C0Control), printable);
  EXPECT_EQ(whatwg::percent_encode(printable, EncodeSet::Fragment),
            "%20!%22#$%&'()*+,-./09:;%3C=%3E?@AZ[\\]^_%60az{|}~");
  EXPECT_EQ(whatwg::percent_encode(printable, EncodeSet::Query),
            "%20!%22%23$%&'()*+,-./09:;%3C=%3E?@AZ[\\]^_`az{|}~");
  EXPECT_EQ(whatwg::percent_encode(printable, EncodeSet::SpecialQuery),
            "%20!%22%23$%&%27()*+,-./09:;%3C=%3E?@AZ[\\]^_`az{|}~");
  // Path extends Query with "?", "^", backtick, "{" and "}". Userinfo adds "/", ":", ";", "=",
  // "@", "[", "\", "]" and "|". Component adds "$", "%", "&", "+" and ",". FormUrlencoded adds
  // "!", "'", "(", ")" and "~", and writes space as %20.
  EXPECT_EQ(whatwg::percent_encode(printable, EncodeSet::Path),
            "%20!%22%23$%&'()*+,-./09:;%3C=%3E%3F@AZ[\\]%5E_%60az%7B|%7D~");
  EXPECT_EQ(whatwg::percent_encode(printable, EncodeSet::Userinfo),
            "%20!%22%23$%&'()*+,-.%2F09%3A%3B%3C%3D%3E%3F%40AZ%5B%5C%5D%5E_%60az%7B%7C%7D~");
  EXPECT_EQ(whatwg::percent_encode(printable, EncodeSet::Component),
            "%20!%22%23%24%25%26'()*%2B%2C-.%2F09%3A%3B%3C%3D%3E%3F%40AZ%5B%5C%5D%5E_%60az%7B%7C%7D~");
  EXPECT_EQ(whatwg::percent_encode(printable, EncodeSet::FormUrlencoded),
            "%20%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F09%3A%3B%3C%3D%3E%3F%40AZ%5B%5C%5D%5E_%60az%7B%7C%7D%7E");
  // Outside the printable range, C0Control encodes NUL, 0x1F, DEL and each byte of a multi-byte
  // character.
  EXPECT_EQ(whatwg::percent_encode(std::string("\0\x1F\x7F\xC3\xA9", 5), EncodeSet::C0Control), "%00%1F%7F%C3%A9");

  // Well-formed escapes decode in either hex case. "%zz", the cut-short "%4" and a trailing "%"
  // stay as literal text.
  EXPECT_EQ(whatwg::percent_decode("%41%2f%zz%4%"), "A/%zz%4%");
  // Decoding yields raw bytes, including NUL and bytes that are not valid UTF-8.
  EXPECT_EQ(whatwg::percent_decode("%00%FF"), std::string("\0\xFF", 2));
}

}  // namespace
