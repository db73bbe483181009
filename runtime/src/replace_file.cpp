#include "shell/replace_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "shell/os_error.hpp"
#include "shell/process/unique_fd.hpp"

namespace shell {
namespace fs = std::filesystem;
using process::UniqueFd;
namespace {

constexpr int temp_name_attempts = 16;
// A temporary file is named after the file it replaces, this marker and as many hex digits.
constexpr std::string_view temp_marker = ".tmp-";
constexpr size_t temp_suffix_digits = 8;

std::string error_text(const std::string& what) { return what + ": " + os_error_text(errno); }

std::string random_suffix() {
  uint32_t n = 0;
  if (getrandom(&n, sizeof n, GRND_NONBLOCK) != sizeof n) n = uint32_t(getpid()) ^ uint32_t(random());
  char text[temp_suffix_digits + 1];
  std::snprintf(text, sizeof text, "%08x", n);
  return text;
}

std::string temp_prefix(const fs::path& target) { return target.filename().string() + std::string(temp_marker); }

bool is_temp_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + temp_suffix_digits || !name.starts_with(prefix)) return false;
  return name.substr(prefix.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

fs::path directory_of(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

bool same_file(int fd, const fs::path& path) {
  struct stat opened{}, named{};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

// Creates the temporary file beside `target` and holds a lock on it for as long as it is open:
// the lock is how another replacement tells a temporary file whose writer still works from one
// that a killed writer left behind (the lock goes with the writer's process).
UniqueFd create_temp(const fs::path& target, fs::path& temp, mode_t mode) {
  for (int i = 0; i < temp_name_attempts; ++i) {
    temp = directory_of(target) / (temp_prefix(target) + random_suffix());
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd && errno == EEXIST) continue;
    if (!fd) return fd;
    // Another replacement may have taken the file for a leftover before the lock was held.
    if (::flock(fd.get(), LOCK_EX) == 0 && same_file(fd.get(), temp)) return fd;
  }
  errno = EEXIST;
  return UniqueFd();
}

// Removes the temporary files of replacements of `target` that never finished; one whose lock
// cannot be taken belongs to a replacement still in progress and stays.
void remove_stale_temps(const fs::path& target) {
  const fs::path dir = directory_of(target);
  const std::string prefix = temp_prefix(target);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (!is_temp_name(path.filename().string(), prefix)) continue;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info{};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && same_file(fd.get(), path)) ::unlink(path.c_str());
  }
}

// The permission bits of the regular file being replaced, which the new content keeps.
std::optional<mode_t> mode_of(const fs::path& target) {
  struct stat info{};
  if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return info.st_mode & 07777;
}

void sync_directory(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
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

Result<void> replace_file_with(const fs::path& path, const ContentWriter& write, std::optional<mode_t> mode) {
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    target = fs::weakly_canonical(path, ec);
    if (ec) return fail("cannot resolve " + path.string() + ": " + ec.message());
  }
  remove_stale_temps(target);
  if (!mode) mode = mode_of(target);

  fs::path temp;
  // Owner only until it has its own mode: the content is not the file's before then.
  UniqueFd fd = create_temp(target, temp, mode ? 0600 : 0666);
  if (!fd) return fail(error_text("cannot create a temporary file beside " + target.string()));
  auto abandon = [&temp](const std::string& why) -> Result<void> {
    ::unlink(temp.c_str());
    return fail(why);
  };
  if (auto written = write(fd.get()); !written) return abandon(written.error());
  if (mode && ::fchmod(fd.get(), *mode) != 0) return abandon(error_text("cannot set the mode of " + temp.string()));
  if (::fsync(fd.get()) != 0) return abandon(error_text("cannot write " + temp.string()));
  // Renamed while still locked, so that no other replacement takes it for a leftover.
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(error_text("cannot rename " + temp.string()));
  fd.reset();
  sync_directory(directory_of(target));
  return {};
}

Result<void> replace_file(const fs::path& path, std::string_view bytes, const FileWriter& write) {
  return replace_file_with(path, [&](int fd) -> Result<void> {
    if (write(fd, bytes)) return {};
    return fail(error_text("cannot write the new content of " + path.string()));
  });
}

}  // namespace shell
