/*
 * Chooses parent directories for temporary update files and creates unique directories inside
 * them. temp_dir_candidates lists, in order, TMPDIR or /tmp, then the user's cache directory, then
 * the directory holding the install target. make_temp_dir creates a new directory under one of
 * these with mkdtemp.
 */
#include "shell/components/updater/temp_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "shell/os_error.hpp"

namespace shell::updater {
namespace {

std::optional<std::filesystem::path> absolute_variable(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  // Only absolute values count; an empty or relative value is ignored.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> home_dir(const EnvLookup& env) {
  if (auto home = absolute_variable(env, "HOME")) return home;
  // Without a usable HOME, the home directory is looked up in the password database. A buffer of
  // 16384 bytes is used when sysconf reports no size.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry{}, *found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] != '/')
    return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::vector<std::filesystem::path> temp_dir_candidates(const std::filesystem::path& install_target, const EnvLookup& env) {
  std::vector<std::filesystem::path> out;
  auto tmp = env("TMPDIR");
  // TMPDIR is used even when it is relative, unlike the cache variables.
  out.push_back(tmp && !tmp->empty() ? std::filesystem::path(*tmp) : std::filesystem::path("/tmp"));
  if (auto cache = absolute_variable(env, "XDG_CACHE_HOME"))
    out.push_back(*cache);
  else if (auto home = home_dir(env))
    out.push_back(*home / ".cache");
  if (install_target.has_parent_path()) out.push_back(install_target.parent_path());
  return out;
}

Result<std::filesystem::path> make_temp_dir(const std::filesystem::path& parent, std::string_view prefix) {
  // mkdtemp replaces the six X's in place and creates the directory with mode 0700.
  std::string name = (parent / prefix).string() + "XXXXXX";
  if (!mkdtemp(name.data())) return fail(os_error_text(errno));
  return std::filesystem::path(name);
}

}  // namespace shell::updater
