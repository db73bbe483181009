#include "shell/state.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace shell {

// Ends the process when state of an unmanaged type is asked for, printing the demangled type name,
// or the raw one when demangling fails.
void missing_state(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                       &std::free);
  std::fprintf(stderr, "state() called before manage() for %s\n", status == 0 && readable ? readable.get() : type.name());
  std::abort();
}

}  // namespace shell
