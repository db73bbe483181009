#pragma once
// Installing a deb or rpm package with the system's package tool, as root: through pkexec, else
// through sudo with a password asked for by zenity or kdialog, else through sudo on this
// program's own terminal.
#include <filesystem>
#include <string_view>
#include <vector>

#include <result.hpp>

namespace shell::updater {

enum class SystemPackage { Deb, Rpm };

// Checks the package's format, writes it into a new temporary directory in the first candidate
// that takes it, installs it and removes the directory again, whatever the outcome.
Result<void> install_system_package(SystemPackage kind, std::string_view package,
                                    const std::vector<std::filesystem::path>& candidates);

}  // namespace shell::updater
