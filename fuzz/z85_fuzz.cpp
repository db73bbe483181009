// Z85 both ways: decoded text encodes back to itself, encoded bytes decode back to themselves.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <z85/z85.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = z85::decode(text)) {
    auto encoded = z85::encode(*bytes);
    FUZZ_CHECK(encoded.ok());
    FUZZ_CHECK(*encoded == text);
  }
  auto encoded = z85::encode(std::span<const uint8_t>(data, size));
  FUZZ_CHECK(encoded.ok() == (size % 4 == 0));
  if (encoded) {
    auto decoded = z85::decode(*encoded);
    FUZZ_CHECK(decoded.ok());
    FUZZ_CHECK(std::equal(decoded->begin(), decoded->end(), data, data + size) && decoded->size() == size);
  }
  return 0;
}
