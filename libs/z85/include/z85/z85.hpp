#pragma once
// Z85: the ZeroMQ base-85 text encoding of binary data (RFC 32/Z85). Every
// 4 bytes, read as a big-endian number, become 5 printable characters.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace z85 {

// Fails unless the length is a multiple of 4 (Z85 has no padding).
Result<std::string> encode(std::span<const uint8_t> bytes);

// Fails unless the length is a multiple of 5, every character is in the Z85
// alphabet and every 5-character group stays within 2^32-1.
Result<std::vector<uint8_t>> decode(std::string_view text);

}  // namespace z85
