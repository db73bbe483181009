// Semantic versions: what parses writes back to text that parses to the same version.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <semver/version.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto version = semver::parse(input);
  if (!version) return 0;
  const std::string text = version->to_string();
  FUZZ_CHECK(text == input);
  auto again = semver::parse(text);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(semver::compare(*again, *version) == 0);
  FUZZ_CHECK(again->pre == version->pre && again->build == version->build);
  return 0;
}
