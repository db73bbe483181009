// INI text: whatever reads is written back, and so that it reads the same again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <ini/ini.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto document = ini::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document) return 0;
  auto written = ini::write(*document);
  FUZZ_CHECK(written.ok());  // whatever the reader accepts, the writer can write
  auto again = ini::parse(*written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*document == *again);
  return 0;
}
