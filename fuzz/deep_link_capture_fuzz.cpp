// The deep link of a command line: the fuzz bytes are the arguments, separated by NUL bytes as in
// /proc/<pid>/cmdline. A link is found only in a command line of exactly one argument after the
// program name, of a configured scheme, and it reads back as itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <shell/components/deep_link/command_line.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (size_t start = 0; start <= bytes.size();) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  static const std::vector<std::string> schemes = {"ostrel"};
  auto link = shell::deep_link::link_in_command_line(args, schemes);
  if (!link) return 0;
  FUZZ_CHECK(args.size() == 2);
  FUZZ_CHECK(link->scheme == "ostrel");
  // What a second launch forwards is the serialisation; it must be captured as the same link.
  auto again = shell::deep_link::link_in_command_line({args[0], link->href()}, schemes);
  FUZZ_CHECK(again && again->href() == link->href());
  FUZZ_CHECK(!shell::deep_link::link_in_command_line({args[0], args[1], args[1]}, schemes));
  FUZZ_CHECK(!shell::deep_link::link_in_command_line(args, {"https"}));
  return 0;
}
