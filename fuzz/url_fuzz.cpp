// The URL parser, alone and against a base; a parsed URL's serialisation parses to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <whatwg/url.hpp>

#include "fuzz_check.hpp"

namespace {

void round_trip(const Result<whatwg::Url>& url) {
  if (!url) return;
  const std::string href = url->href();
  auto again = whatwg::parse(href);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *url);
  FUZZ_CHECK(again->href() == href);
  (void)url->origin();
  (void)url->host_with_port();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const whatwg::Url base = *whatwg::parse("https://user:pass@example.com:8080/a/b/c?q=1#frag");
  static const whatwg::Url opaque_base = *whatwg::parse("mailto:someone@example.com");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  round_trip(whatwg::parse(input));
  round_trip(whatwg::parse(input, &base));
  round_trip(whatwg::parse(input, &opaque_base));
  (void)whatwg::domain_to_ascii(input);
  (void)whatwg::percent_decode(input);
  return 0;
}
