#pragma once
// Installing a deb or rpm package with the system's package tool, as root: through pkexec, else
// through sudo with a password asked for by zenity or kdialog, else through sudo on this
// program's own terminal.
#include <filesystem>
#include <string_view>
#include <vector>

#include <result.hpp>

#include "shell/components/updater/secret_text.hpp"

namespace shell::updater {

enum class SystemPackage { Deb, Rpm };

// Checks the package's format, writes it into a new temporary directory in the first candidate
// that takes it, installs it and removes the directory again, whatever the outcome.
Result<void> install_system_package(SystemPackage kind, std::string_view package,
                                    const std::vector<std::filesystem::path>& candidates);

// The password in a password dialog's output: read as UTF-8 (invalid sequences replaced), trimmed
// of white space, and only its first line, which is all that "sudo -S" takes as the password; a
// further line would reach the installer's own input.
void append_dialog_password(std::string_view output, SecretText& password);

}  // namespace shell::updater
