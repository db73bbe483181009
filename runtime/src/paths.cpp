/*
 * Finds the executable path, the XDG config and data directories, and the resource directory. Each
 * returns nullopt when its base cannot be found, so callers must cope with no home directory.
 */
#include "shell/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace shell {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> home_dir() {
  // An empty HOME counts as unset and falls through to the password database.
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

// An XDG base directory: the variable when it holds an absolute path, else the fallback under HOME.
std::optional<fs::path> xdg_dir(const char* variable, const char* fallback) {
  // A relative or empty value is ignored. For example, XDG_CONFIG_HOME=cfg gives HOME/.config.
  if (const char* v = std::getenv(variable); v && *v == '/') return fs::path(v);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

}  // namespace

std::optional<fs::path> current_exe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::optional<fs::path> config_dir(const Config& config) {
  auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / config.identifier;
}

std::optional<fs::path> data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::optional<fs::path> local_data_dir(const Config& config) {
  auto base = data_dir();
  if (!base) return std::nullopt;
  return *base / config.identifier;
}

std::optional<fs::path> resource_dir(const PackageInfo& package, const Env& env) {
  auto exe = current_exe();
  if (exe && exe->has_parent_path()) {
    std::error_code ec;
    // lib/<package name> beside the executable's directory, so /opt/app/bin/app gives
    // /opt/app/lib/<name>. canonical sets ec when that path does not exist.
    auto beside = fs::canonical(exe->parent_path() / ".." / "lib" / package.name, ec);
    if (!ec && fs::exists(beside, ec)) return beside;
  }
  // Otherwise the path under env.appdir when it is set, then /usr/lib. Neither of these is checked
  // for existence.
  if (env.appdir) return fs::path(*env.appdir + "/usr/lib/" + package.name);
  return fs::path("/usr/lib/" + package.name);
}

}  // namespace shell
