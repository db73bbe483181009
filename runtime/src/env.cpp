/*
 * Collects the process's startup environment into an Env: the command-line arguments, the APPIMAGE
 * and APPDIR variables and the canonical path of the running executable. If either variable is set
 * but the executable's path does not start with the temporary directory followed by "/.mount_", a
 * warning is logged and the values are still kept.
 */
#include "shell/env.hpp"

#include <cstdlib>
#include <system_error>

#include "shell/log.hpp"
#include "shell/paths.hpp"
#include "shell/read_file.hpp"

namespace shell {
namespace {

constexpr std::string_view env_log_target = "shell::env";
constexpr std::string_view not_an_image_warning =
    "`APPDIR` or `APPIMAGE` environment variable found but this application was not detected as an AppImage; this "
    "might be a security issue.";

// Arguments are NUL-separated with a trailing NUL, so "a\0b\0" yields "a" and "b" and no empty
// last argument. An unreadable file yields no arguments.
std::vector<std::string> read_cmdline() {
  const std::string all = read_regular_file("/proc/self/cmdline").value_or("");
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::optional<std::string> var(const char* name) {
  // A variable that is set but empty gives an empty string, not nullopt.
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

std::optional<std::filesystem::path> canonical_exe() {
  std::error_code ec;
  auto path = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

// A mounted image lives under the system temporary directory followed by "/.mount_". An
// executable whose path cannot be determined passes.
bool runs_from_image_mount() {
  auto exe = current_exe();
  if (!exe) return true;
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  std::string base = ec ? std::string("/tmp") : tmp.string();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string prefix = base + "/.mount_";
  // A match only at position 0 makes this a starts-with test.
  return exe->string().rfind(prefix, 0) == 0;
}

}  // namespace

Env read_env() {
  Env env;
  env.args = read_cmdline();
  env.appimage = var("APPIMAGE");
  env.appdir = var("APPDIR");
  env.starting_executable = canonical_exe();
  if ((env.appimage || env.appdir) && !runs_from_image_mount()) log::warn(env_log_target, not_an_image_warning);
  return env;
}

}  // namespace shell
