/*
 * Finds the sidecar beside the running executable: the executable's parent directory, then a name
 * in it, which counts as found only when stat succeeds.
 */
#include "agent_bridge/sidecar.hpp"

#include <sys/stat.h>

#include <shell/paths.hpp>

namespace ostrel {

std::optional<std::filesystem::path> executable_dir() {
  auto exe = shell::current_exe();
  // A path with no parent yields nullopt rather than an empty directory.
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

std::optional<std::filesystem::path> sidecar(std::string_view name, const std::optional<std::filesystem::path>& dir) {
  if (!dir) return std::nullopt;
  auto path = *dir / name;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return path;
}

}  // namespace ostrel
