// Clipping text for a notification: the first byte is the limit, the rest the text. A clip of
// valid UTF-8 is valid UTF-8 of at most the limit in characters.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <utf8/utf8.hpp>

#include "fuzz_check.hpp"
#include "notifications/clip.hpp"

namespace {

size_t characters(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t max = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string clipped = ostrel::clip(text, max);
  FUZZ_CHECK(clipped.size() <= text.size() + 3);
  if (utf8::is_valid(text)) {
    FUZZ_CHECK(utf8::is_valid(clipped));
    FUZZ_CHECK(characters(clipped) <= max);
  }
  return 0;
}
