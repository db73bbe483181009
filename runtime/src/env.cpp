#include "shell/env.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "shell/log.hpp"
#include "shell/paths.hpp"

namespace shell {
namespace {

std::vector<std::string> read_cmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

}  // namespace

Env read_env() {
  Env env;
  env.args = read_cmdline();
  env.appimage = var("APPIMAGE");
  env.appdir = var("APPDIR");
  if (env.appimage || env.appdir) {
    const char* tmp = std::getenv("TMPDIR");
    std::string mount_prefix = std::string(tmp && *tmp ? tmp : "/tmp") + "/.mount_";
    auto exe = current_exe();
    if (!exe || exe->string().rfind(mount_prefix, 0) != 0)
      log::warn("shell::env", "APPIMAGE or APPDIR is set but the program does not run from an image mount");
  }
  return env;
}

}  // namespace shell
