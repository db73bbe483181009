/*
 * Installs a downloaded deb or rpm update with root rights. The package bytes are checked for
 * their format, then written into a new private temporary directory under the first candidate
 * parent that works. The file is handed to dpkg or rpm through pkexec first. If that fails, a
 * password is asked for in a graphical dialog and piped to sudo -S, and as a last step plain sudo
 * runs on the inherited terminal. The temporary directory is removed whatever the outcome. The
 * decoded dialog output is zeroed, and the collected password is wiped once it has been copied
 * into the line for sudo.
 */
#include "shell/components/updater/privileged_install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <utf8/utf8.hpp>

#include "shell/components/updater/child_process.hpp"
#include "shell/os_error.hpp"
#include "shell/components/updater/package_format.hpp"
#include "shell/components/updater/temp_dirs.hpp"
#include "shell/components/updater/white_space.hpp"
#include "shell/components/updater/log_target.hpp"
#include "shell/log.hpp"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view password_prompt = "Enter your password to install the update:";

// The command for one package format: the program and its install option, used alike in the pkexec
// and sudo command lines.
struct Installer {
  std::string extension;  // of the package file and in the directory's name
  std::string program;
  std::string option;
};

// Ends the installer's options: a package path that begins with a hyphen (a relative TMPDIR) stays
// a path.
constexpr const char* end_of_options = "--";

// Any kind other than Deb gets rpm -U, which installs or upgrades; Deb gets dpkg -i.
Installer installer_for(SystemPackage kind) {
  if (kind == SystemPackage::Deb) return {"deb", "dpkg", "-i"};
  return {"rpm", "rpm", "-U"};
}

// Creates the file anew and writes all of it.
int write_new_file(const fs::path& path, std::string_view bytes) {
  // Mode 0600 limits the package to its owner, and O_CLOEXEC keeps the descriptor out of the
  // installer child processes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Returns an errno value, with 0 for success, so callers compare the result against 0.
  if (fd < 0) return errno;
  int error = 0;
  while (!bytes.empty()) {
    // write may accept fewer bytes than asked. The loop drops what was written and retries the
    // rest, and it restarts on EINTR.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // A close failure is reported only when no write error came before it, so the earliest error
  // wins.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// The temporary directory with the package in it, in the first candidate where both can be made.
std::optional<fs::path> place_package(const Installer& installer, std::string_view package,
                                      const std::vector<fs::path>& candidates) {
  // For deb the name is temp_dir_prefix followed by "deb_update", to which make_temp_dir appends
  // six random characters.
  const std::string prefix = std::string(temp_dir_prefix) + installer.extension + "_update";
  for (const auto& candidate : candidates) {
    auto dir = make_temp_dir(candidate, prefix);
    if (!dir) continue;
    const fs::path file = *dir / ("package." + installer.extension);
    // On success the package file's path is returned; its parent is the directory to remove after
    // installing.
    if (write_new_file(file, package) == 0) return file;
    std::error_code ignored;
    // A directory whose file could not be written is removed before the next candidate is tried;
    // errors from the removal are ignored.
    fs::remove_all(*dir, ignored);
  }
  return std::nullopt;
}

// The password from the first dialog that gives one: its output, trimmed, when it ends with 0.
bool ask_password(SecretText& password) {
  // zenity is tried before kdialog. A dialog that cannot start or exits nonzero falls through to
  // the next one.
  const std::vector<std::vector<std::string>> dialogs = {
      {"zenity", "--password", "--title=Authentication Required", "--text=" + std::string(password_prompt)},
      {"kdialog", "--password", std::string(password_prompt)},
  };
  for (const auto& argv : dialogs) {
    SecretText output;
    auto status = run_capturing(argv, output);
    if (!status || !status->success()) continue;
    append_dialog_password(output.view(), password);
    return true;
  }
  return false;
}

}  // namespace

// Decodes the dialog output lossily as UTF-8, trims it, keeps only its first line, trims that
// again and appends it to password. For example, output "  secret \n" appends "secret".
void append_dialog_password(std::string_view output, SecretText& password) {
  std::string text;  // reserved whole by the decoding, so never reallocated
  utf8::append_lossy(text, output);
  std::string_view line = trim_white_space(text);
  line = line.substr(0, line.find_first_of("\r\n"));
  password.append(trim_white_space(line));
  // Zeroes the decoded copy before it is freed, because it held the password.
  explicit_bzero(text.data(), text.size());
}

namespace {

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Tries three ways to gain root in order and stops at the first success: pkexec, then a dialog
// password piped to sudo -S, then sudo on the inherited terminal.
Result<void> run_installer(const Installer& installer, const fs::path& package) {
  const std::string path = package.string();
  // A pkexec that fails to start or exits nonzero is not an error here; the next way is tried.
  auto pkexec = run_inheriting({"pkexec", installer.program, installer.option, end_of_options, path});
  if (pkexec && pkexec->success()) {
    log::debug(log_target, "installed " + quoted(package) + " with pkexec");
    return {};
  }

  SecretText password;
  if (ask_password(password)) {
    // The password is copied into the line and the original is wiped at once, so only one copy
    // exists while sudo runs. The newline ends the line that sudo -S reads from standard input.
    SecretText line(password.view());
    password.wipe();
    line.append("\n");
    auto sudo = run_with_input({"sudo", "-S", installer.program, installer.option, end_of_options, path}, line);
    // If sudo cannot be started, the install ends with that error. A nonzero exit instead falls
    // through to plain sudo.
    if (!sudo) return Err{sudo.error()};
    if (sudo->success()) {
      log::debug(log_target, "installed " + quoted(package) + " with GUI sudo");
      return {};
    }
  }

  auto sudo = run_inheriting({"sudo", installer.program, installer.option, end_of_options, path});
  if (!sudo) return Err{sudo.error()};
  if (!sudo->success()) return fail("Failed to install package");
  log::debug(log_target, "installed " + quoted(package) + " with sudo");
  return {};
}

}  // namespace

Result<void> install_system_package(SystemPackage kind, std::string_view package,
                                    const std::vector<fs::path>& candidates) {
  // The format is checked before anything is written to disk. Only the deb case logs a warning.
  if (kind == SystemPackage::Deb && !is_deb_package(package)) {
    log::warn(log_target, "update is not a valid deb package");
    return fail(invalid_format_error);
  }
  if (kind == SystemPackage::Rpm && !is_rpm_package(package)) return fail(invalid_format_error);

  const Installer installer = installer_for(kind);
  auto file = place_package(installer, package, candidates);
  if (!file) return fail("failed to create temporary directory");
  auto installed = run_installer(installer, *file);
  std::error_code ignored;
  // Removes the whole temporary directory, package included, whatever run_installer returned.
  fs::remove_all(file->parent_path(), ignored);
  return installed;
}

}  // namespace shell::updater
