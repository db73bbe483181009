// The text any frame can post to the script-message handler "ipc".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto message = shell::parse_script_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (message) (void)std::get_if<shell::Json>(&message->request.body);
  return 0;
}
