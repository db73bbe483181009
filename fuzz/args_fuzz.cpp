// A command's named arguments as a page sends them, read as every type a command asks for.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <shell/args.hpp>
#include <shell/json_reader.hpp>

#include "fuzz_check.hpp"

namespace {

// Each key is read as each type and the results are dropped, so only a crash or failed check here
// can stop the run.
void read_all(const shell::args::Reader& args) {
  for (std::string_view key : {"title", "body", "id", "count", "sound", "value", ""}) {
    (void)args.required<std::string>(key);
    (void)args.optional<std::string>(key);
    (void)args.required<bool>(key);
    (void)args.optional<bool>(key);
    (void)args.required<uint32_t>(key);
    (void)args.optional<uint64_t>(key);
    (void)args.required<shell::Json>(key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Only input the JSON reader accepts becomes a JSON body.
  if (auto value = shell::read_json(input)) {
    const shell::InvokeBody body(std::move(*value));
    read_all(shell::args::Reader(body, "command"));
  }
  // The same input also becomes a byte body, whatever it holds.
  const shell::InvokeBody bytes(shell::Bytes(data, data + size));
  const shell::args::Reader from_bytes(bytes, "command");
  // A byte body yields no named argument, so even a required string must be refused.
  FUZZ_CHECK(!from_bytes.required<std::string>("title").ok());
  read_all(from_bytes);
  return 0;
}
