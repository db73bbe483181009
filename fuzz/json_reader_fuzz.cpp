// The JSON reader for outside text: it reads what the library reads (up to the nesting limit),
// to the same value, and what it writes back reads again to that value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <shell/json_reader.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t repeats = 0;
  auto read = shell::read_json(input, [&repeats](const shell::RepeatedKey& r) {
    FUZZ_CHECK(r.object > 0 && r.path.size() < shell::json_nesting_limit);
    ++repeats;
  });
  // Iterative in the library too, so any depth is safe here.
  const bool accepted = shell::Json::accept(input);
  if (!read) {
    FUZZ_CHECK(!accepted || read.error().ends_with("nesting deeper than 128 levels"));
    return 0;
  }
  FUZZ_CHECK(accepted);
  FUZZ_CHECK(*read == shell::Json::parse(input));
  auto again = shell::read_json(read->dump());
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *read);
  return 0;
}
