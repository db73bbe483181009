// The arguments of the listen and unlisten commands as a page sends them. What is accepted names a
// valid event and a target that reads back the same, and makes a registration script.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <shell/json_reader.hpp>

#include "event_args.hpp"
#include "fuzz_check.hpp"

namespace {

void check_name(const std::string& event) {
  FUZZ_CHECK(shell::is_valid_event_name(event));
  // Delivery scripts quote the name in single quotes as it is.
  FUZZ_CHECK(event.find_first_of("'\\\"\n\r") == std::string::npos);
}

void check(const shell::InvokeBody& body) {
  if (auto listen = shell::decode_listen_args(body, "listen")) {
    check_name(listen->event);
    auto again = shell::EventTarget::from_json(listen->target.to_json());
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again->kind == listen->target.kind && again->label == listen->target.label);
    FUZZ_CHECK(!shell::listener_registration_script(*listen, 4294967295u).empty());
  }
  if (auto unlisten = shell::decode_unlisten_args(body, "unlisten")) check_name(unlisten->event);
  if (auto name = shell::decode_event_name(body, "listen")) check_name(*name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto value = shell::read_json(input)) check(shell::InvokeBody(std::move(*value)));
  const shell::InvokeBody bytes(shell::Bytes(data, data + size));
  FUZZ_CHECK(!shell::decode_listen_args(bytes, "listen").ok());
  FUZZ_CHECK(!shell::decode_unlisten_args(bytes, "unlisten").ok());
  return 0;
}
