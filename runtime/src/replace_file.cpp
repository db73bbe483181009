#include "shell/replace_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace shell {
namespace fs = std::filesystem;
namespace {

constexpr int temp_name_attempts = 16;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string random_suffix() {
  uint32_t n = 0;
  if (getrandom(&n, sizeof n, GRND_NONBLOCK) != sizeof n) n = uint32_t(getpid()) ^ uint32_t(random());
  char text[9];
  std::snprintf(text, sizeof text, "%08x", n);
  return text;
}

// Creates the temporary file beside `target`, mode 0666 less the umask as for any new file.
int create_temp(const fs::path& target, fs::path& temp) {
  for (int i = 0; i < temp_name_attempts; ++i) {
    temp = target;
    temp += ".tmp-" + random_suffix();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void sync_directory(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

Result<void> replace_file(const fs::path& path, std::string_view bytes, const FileWriter& write) {
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    target = fs::weakly_canonical(path, ec);
    if (ec) return fail("cannot resolve " + path.string() + ": " + ec.message());
  }

  fs::path temp;
  int fd = create_temp(target, temp);
  if (fd < 0) return fail(errno_text("cannot create a temporary file beside " + target.string()));
  bool written = write(fd, bytes) && ::fsync(fd) == 0;
  std::string why = written ? "" : errno_text("cannot write " + temp.string());
  if (::close(fd) != 0 && written) {
    written = false;
    why = errno_text("cannot write " + temp.string());
  }
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) {
    written = false;
    why = errno_text("cannot rename " + temp.string());
  }
  if (!written) {
    ::unlink(temp.c_str());
    return fail(why);
  }
  sync_directory(target.parent_path());
  return {};
}

}  // namespace shell
