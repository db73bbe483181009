#pragma once
#include <array>
#include <cstdint>

namespace ostrel::manifest {
// The default window icon: 32x32 pixels, 8-bit RGBA.
extern const std::array<uint8_t, 4096> default_icon_rgba;
}  // namespace ostrel::manifest
