// A disk that stops taking a file's bytes part-way, preloaded into a program under test: a write()
// to a regular file whose path begins with STALLED_DISK_PATH_PREFIX stores nothing past byte
// STALLED_DISK_AFTER_BYTES and then never returns, as a write to a stuck network disk would hang.
// Every other write goes to the C library's as it is.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Write = ssize_t (*)(int, const void*, size_t);

struct Stall {
  std::string prefix;
  off_t after = 0;
};

const Stall& stall() {
  static const Stall configured = [] {
    Stall s;
    const char* prefix = std::getenv("STALLED_DISK_PATH_PREFIX");
    const char* after = std::getenv("STALLED_DISK_AFTER_BYTES");
    if (prefix && after) {
      s.prefix = prefix;
      s.after = static_cast<off_t>(std::strtoll(after, nullptr, 10));
    }
    return s;
  }();
  return configured;
}

bool stalls(int fd) {
  if (stall().prefix.empty()) return false;
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
  return n > 0 && std::string_view(path, size_t(n)).starts_with(stall().prefix);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  static const auto next = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  if (stalls(fd)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= stall().after)
      for (;;) ::pause();
    if (at >= 0 && off_t(count) > stall().after - at) count = size_t(stall().after - at);
  }
  return next(fd, buffer, count);
}
