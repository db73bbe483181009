#pragma once
// Registration of one URL scheme with the desktop: the desktop entry in the user's applications
// directory, then the desktop's tools that index it and make it the scheme's default handler.
#include <filesystem>
#include <string>
#include <string_view>

#include <result.hpp>

#include "shell/context.hpp"
#include "shell/env.hpp"

namespace shell::deep_link {

struct DesktopRegistration {
  std::filesystem::path directory;  // "<user data directory>/applications"
  std::string file_name;            // "<executable's file name>-handler.desktop"
  std::string program_path;         // what the entry starts: "APPIMAGE" when set, else the executable
  std::string name;                 // the entry's Name
};

// From the configuration, the environment record, this process's executable and the user's data
// directory; fails without an executable path or a data directory.
Result<DesktopRegistration> desktop_registration(const Config& config, const Env& env);

// Creates the directory, writes a new entry or amends the existing one (only when it changes, and
// through a temporary file renamed over it), then runs "update-desktop-database <directory>"
// (skipped with a warning when it is not installed) and "xdg-mime default <file name> <MIME type>".
Result<void> register_scheme(const DesktopRegistration& registration, std::string_view scheme);

}  // namespace shell::deep_link
