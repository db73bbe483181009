// The window-state file: whatever reads as a state file is written so that it reads as the same
// records again, and is written the same way again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <shell/components/window_state/state_file.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace shell::window_state;
  auto states = parse_state_file(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!states) return 0;
  const std::string written = serialize_state_file(*states);
  auto again = parse_state_file(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *states);
  FUZZ_CHECK(serialize_state_file(*again) == written);
  return 0;
}
