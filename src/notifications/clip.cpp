#include "notifications/clip.hpp"

#include <cstdint>
#include <vector>

namespace ostrel {
namespace {

// Unicode's White_Space property, all of it: the toolkit's own test leaves out U+000B and U+0085.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

struct Scalar {
  char32_t value;
  std::size_t offset;  // of its first byte
};

// Text from the page is valid UTF-8; a stray byte still counts as one character of its own, so
// a clip can never cut into a sequence.
std::vector<Scalar> decode(std::string_view text) {
  std::vector<Scalar> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<uint8_t>(text[i]);
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (i + len > text.size()) len = 1;
    char32_t value = len == 1 ? lead : lead & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
      auto cont = static_cast<uint8_t>(text[i + k]);
      if ((cont & 0xC0) != 0x80) {
        len = 1;
        value = lead;
        break;
      }
      value = (value << 6) | (cont & 0x3F);
    }
    out.push_back({value, i});
    i += len;
  }
  return out;
}

}  // namespace

std::string clip(std::string_view text, std::size_t max) {
  auto scalars = decode(text);
  std::size_t first = 0, last = scalars.size();
  while (first < last && is_white_space(scalars[first].value)) ++first;
  while (last > first && is_white_space(scalars[last - 1].value)) --last;
  auto byte_at = [&](std::size_t index) { return index < scalars.size() ? scalars[index].offset : text.size(); };
  std::size_t begin = byte_at(first);
  if (last - first <= max) return std::string(text.substr(begin, byte_at(last) - begin));
  if (max == 0) return {};
  return std::string(text.substr(begin, byte_at(first + max - 1) - begin)) + "\u2026";
}

}  // namespace ostrel
