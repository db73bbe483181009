#pragma once
// What the process was started with, read once at start-up.
#include <optional>
#include <string>
#include <vector>

namespace shell {

struct Env {
  std::vector<std::string> args;          // the command line, program name first
  std::optional<std::string> appimage;    // "APPIMAGE", kept whenever set
  std::optional<std::string> appdir;      // "APPDIR", kept whenever set
};

// Reads the command line of this process and the two variables. When the executable does not
// run from a self-contained image's mount, a set variable only earns a warning record.
Env read_env();

}  // namespace shell
