#pragma once
// What the process was started with, read once at start-up.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace shell {

struct Env {
  std::vector<std::string> args;          // the command line, program name first
  std::optional<std::string> appimage;    // "APPIMAGE", kept whenever set
  std::optional<std::string> appdir;      // "APPDIR", kept whenever set
  // The executable as it was when the process started, symbolic links resolved; none when it
  // could not be determined. An update may replace the file later, so it is never read again.
  std::optional<std::filesystem::path> starting_executable;
};

// Reads the command line of this process, the two variables and the starting executable. When
// either variable is set and the executable does not run from a self-contained image's mount, a
// warning record is written; the values are kept all the same.
Env read_env();

}  // namespace shell
