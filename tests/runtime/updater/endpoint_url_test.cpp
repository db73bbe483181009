// Endpoint placeholders: filled in a path (where the parser has encoded the braces) and in a query
// (where it has not), with the running version encoded.
#include <gtest/gtest.h>

#include <shell/components/updater/endpoint_url.hpp>

namespace {

using namespace shell::updater;

TEST(EndpointUrl, FillsEveryPlaceholderInPathAndQuery) {
  const PlaceholderValues values{.current_version = "0.1.1", .target = "linux", .arch = "x86_64",
                                 .bundle_type = "appimage"};
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"https://r.example/latest.json", "https://r.example/latest.json"},
      {"https://r.example/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}",
       "https://r.example/linux/x86_64/appimage/0.1.1"},
      {"https://r.example/u?v={{current_version}}&t={{target}}-{{arch}}&k={{bundle_type}}",
       "https://r.example/u?v=0.1.1&t=linux-x86_64&k=appimage"},
      {"https://r.example/{{target}}/{{target}}?a={{arch}}&b={{arch}}", "https://r.example/linux/linux?a=x86_64&b=x86_64"},
      // Case matters, and so does the exact spelling.
      {"https://r.example/{{Target}}/{{ target }}", "https://r.example/%7B%7BTarget%7D%7D/%7B%7B%20target%20%7D%7D"},
      {"https://r.example/%7b%7btarget%7d%7d", "https://r.example/%7b%7btarget%7d%7d"},
  };
  for (const auto& [endpoint, expected] : cases) {
    auto url = whatwg::parse(endpoint);
    ASSERT_TRUE(url.ok()) << endpoint;
    auto filled = fill_placeholders(*url, values);
    ASSERT_TRUE(filled.ok()) << endpoint << ": " << filled.error();
    EXPECT_EQ(filled->href(), expected) << endpoint;
  }
}

TEST(EndpointUrl, EncodesTheRunningVersion) {
  EXPECT_EQ(encode_version("0.1.1"), "0.1.1");
  EXPECT_EQ(encode_version("1.0.0-rc.1+build.5"), "1.0.0-rc.1%2Bbuild.5");
  EXPECT_EQ(encode_version(std::string("a\x01\x1f\x7f b\xc3\xa4", 8)), "a%01%1F%7F b%C3%A4");

  auto url = whatwg::parse("https://r.example/{{current_version}}?v={{current_version}}");
  auto filled = fill_placeholders(*url, {.current_version = "1.0.0+5", .target = "linux", .arch = "x86_64",
                                         .bundle_type = "deb"});
  ASSERT_TRUE(filled.ok());
  EXPECT_EQ(filled->href(), "https://r.example/1.0.0%2B5?v=1.0.0%2B5");
}

}  // namespace
