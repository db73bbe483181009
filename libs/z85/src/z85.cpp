/*
 * Converts between bytes and Z85 text. encode turns each big-endian 4-byte group into five
 * alphabet characters, most significant digit first. decode reverses this through a 256-entry
 * table built at compile time from the same alphabet. Both reject lengths that are not whole
 * groups before producing any output, and decode also stops at the first bad character or
 * out-of-range group.
 */
#include "z85/z85.hpp"

#include <array>
#include <cstddef>
#include <string>

namespace z85 {
namespace {

constexpr std::string_view alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(alphabet.size() == 85);

constexpr int8_t not_a_digit = -1;

// Character code -> digit value, not_a_digit outside the alphabet.
constexpr std::array<int8_t, 256> digit_values = [] {
  std::array<int8_t, 256> table{};
  table.fill(not_a_digit);
  // Each alphabet character maps to its own index, so this table undoes encode's alphabet[value %
  // 85]. Every other byte value stays not_a_digit.
  for (size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return table;
}();

}  // namespace

Result<std::string> encode(std::span<const uint8_t> bytes) {
  if (bytes.size() % 4 != 0)
    return fail("z85: cannot encode " + std::to_string(bytes.size()) + " bytes, the length must be a multiple of 4");
  std::string text;
  text.reserve(bytes.size() / 4 * 5);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    // The first byte of the group is the most significant, so 00 00 00 55 gives value 85.
    uint32_t value = uint32_t{bytes[i]} << 24 | uint32_t{bytes[i + 1]} << 16 | uint32_t{bytes[i + 2]} << 8 | bytes[i + 3];
    char group[5];
    // Digits are filled from the right. For example, value 85 leaves digits 0,0,0,1,0 and the text
    // "00010".
    for (int k = 4; k >= 0; --k) {
      group[k] = alphabet[value % 85];
      value /= 85;
    }
    text.append(group, sizeof group);
  }
  return text;
}

Result<std::vector<uint8_t>> decode(std::string_view text) {
  if (text.size() % 5 != 0)
    return fail("z85: cannot decode " + std::to_string(text.size()) +
                " characters, the length must be a multiple of 5");
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 5 * 4);
  for (size_t i = 0; i < text.size(); i += 5) {
    // Five base-85 digits reach 85^5-1, past 32 bits: sum in 64 and check.
    uint64_t value = 0;
    for (size_t k = i; k < i + 5; ++k) {
      const int8_t digit = digit_values[static_cast<unsigned char>(text[k])];
      // k counts from the start of the whole text, not from the start of the group.
      if (digit == not_a_digit) return fail("z85: invalid character at offset " + std::to_string(k));
      value = value * 85 + static_cast<uint64_t>(digit);
    }
    // Five digits can reach 85^5-1 = 4437053124, which does not fit in 32 bits, so such a group is
    // rejected rather than truncated.
    if (value > UINT32_MAX)
      return fail("z85: group at offset " + std::to_string(i) + " exceeds 2^32-1");
    // The bytes are written most significant first, which mirrors how encode assembled the value.
    bytes.push_back(static_cast<uint8_t>(value >> 24));
    bytes.push_back(static_cast<uint8_t>(value >> 16));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value));
  }
  return bytes;
}

}  // namespace z85
