// The release host's manifest, and its date parser: a date that parses writes back to text that
// parses to the same date.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <shell/components/updater/json_document.hpp>
#include <shell/components/updater/release_manifest.hpp>
#include <shell/components/updater/rfc3339.hpp>

#include "fuzz_check.hpp"

using namespace shell::updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto document = parse_json_document(input)) {
    if (auto manifest = read_release_manifest(*document)) {
      (void)describe(*manifest);
      for (const auto& key : platform_keys("linux", "x86_64", BundleKind::AppImage)) (void)platform_entry(*manifest, key);
    }
  }
  if (auto date = parse_rfc3339(input)) {
    const std::string text = to_string(*date);
    auto again = parse_rfc3339(text);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *date);
  }
  return 0;
}
