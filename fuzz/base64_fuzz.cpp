// The update component's Base64 decoder against libsodium's strict decoder of the standard
// alphabet with its "=" fill: the same texts are accepted and give the same bytes, and every byte
// string encoded by libsodium decodes back to itself. libsodium 1.0.18 reads every byte from 0x80
// up as "/", so it is the reference for ASCII text only; text with such a byte is refused.
#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <shell/components/updater/base64.hpp>

#include "fuzz_check.hpp"

namespace {

constexpr int variant = sodium_base64_VARIANT_ORIGINAL;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = sodium_init() >= 0;
  FUZZ_CHECK(ready);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto decoded = shell::updater::decode_base64(text);
  std::string expected(size / 4 * 3 + 3, '\0');
  size_t length = 0;
  const bool sodium_ok = sodium_base642bin(reinterpret_cast<unsigned char*>(expected.data()), expected.size(),
                                           text.data(), text.size(), nullptr, &length, nullptr, variant) == 0;
  const bool ascii = std::all_of(data, data + size, [](uint8_t c) { return c < 0x80; });
  FUZZ_CHECK(decoded.ok() == (sodium_ok && ascii));
  if (decoded) {
    expected.resize(length);
    FUZZ_CHECK(*decoded == expected);
  } else {
    FUZZ_CHECK(!decoded.error().empty());
  }

  std::string encoded(sodium_base64_ENCODED_LEN(size, variant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), data, size, variant);
  encoded.resize(encoded.size() - 1);  // the terminating NUL
  auto round_trip = shell::updater::decode_base64(encoded);
  FUZZ_CHECK(round_trip.ok());
  FUZZ_CHECK(*round_trip == text);
  return 0;
}
