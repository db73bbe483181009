/*
 * Decodes standard-alphabet Base64 strictly and names the offset of the first problem: a character
 * outside the alphabet, a length that is not a multiple of four, or spare bits left nonzero in the
 * last group. A 256-entry table built at compile time maps each byte to its six-bit value, or to
 * -1 for a byte outside the alphabet.
 */
#include "shell/components/updater/base64.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

namespace shell::updater {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t not_base64 = -1;

constexpr std::array<int8_t, 256> make_values() {
  std::array<int8_t, 256> values{};
  values.fill(not_base64);
  for (size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return values;
}
constexpr std::array<int8_t, 256> values = make_values();

std::string describe_byte(unsigned char c) {
  char buffer[16];
  if (c >= 0x20 && c < 0x7f)
    std::snprintf(buffer, sizeof buffer, "'%c'", c);
  else
    std::snprintf(buffer, sizeof buffer, "0x%02X", c);
  return buffer;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  // Where the fill begins, if anywhere: at most two "=" and only at the very end.
  size_t fill = 0;
  while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=') ++fill;
  const size_t data_length = text.size() - fill;
  for (size_t i = 0; i < data_length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (values[c] == not_base64) return fail("invalid Base64 character " + describe_byte(c) + " at offset " + std::to_string(i));
  }
  if (text.size() % 4 != 0) {
    if (fill == 0) return fail("Base64 text of " + std::to_string(text.size()) + " characters lacks its \"=\" fill");
    return fail("invalid Base64 fill at offset " + std::to_string(data_length));
  }
  if (data_length % 4 == 1) return fail("invalid Base64 length: one character left over at offset " + std::to_string(data_length - 1));

  std::string out;
  out.reserve(data_length / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < data_length; ++i) {
    // Each character adds six bits; after four, the 24 bits come out as three bytes, highest
    // first.
    bits = (bits << 6) | static_cast<uint32_t>(values[static_cast<unsigned char>(text[i])]);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  // The last group: two characters give one byte, three give two; the rest must be zero bits.
  if (count == 2) {
    // Two characters hold 12 bits, one byte and four spare. Example: "QQ==" gives 16 << 6 | 16 =
    // 1040, whose low four bits are zero, so the byte is 1040 >> 4 = 65; "QR==" gives 1041 and
    // fails.
    if (bits & 0xf) return fail("invalid last Base64 character at offset " + std::to_string(data_length - 1));
    out += static_cast<char>(bits >> 4);
  } else if (count == 3) {
    if (bits & 0x3) return fail("invalid last Base64 character at offset " + std::to_string(data_length - 1));
    // Three characters hold 18 bits: the top 16 are two bytes and the low two must be zero.
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  }
  return out;
}

}  // namespace shell::updater
