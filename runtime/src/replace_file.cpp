#include "shell/replace_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "shell/process/unique_fd.hpp"

namespace shell {
namespace fs = std::filesystem;
using process::UniqueFd;
namespace {

constexpr int temp_name_attempts = 16;
// A temporary file is the target's name, this marker and 8 hexadecimal digits.
constexpr std::string_view temp_marker = ".tmp-";
constexpr size_t temp_suffix_digits = 8;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string random_suffix() {
  uint32_t n = 0;
  if (getrandom(&n, sizeof n, GRND_NONBLOCK) != sizeof n) n = uint32_t(getpid()) ^ uint32_t(random());
  char text[temp_suffix_digits + 1];
  std::snprintf(text, sizeof text, "%08x", n);
  return text;
}

bool same_file(int fd, const fs::path& path) {
  struct stat opened, named;
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

// Creates the temporary file beside `target`, mode 0666 less the umask as for any new file, and
// holds a lock on it for as long as it is open: the lock is how another save tells a temporary
// file whose writer still works from one that a killed writer left behind.
UniqueFd create_temp(const fs::path& target, fs::path& temp) {
  for (int i = 0; i < temp_name_attempts; ++i) {
    temp = target;
    temp += std::string(temp_marker) + random_suffix();
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd && errno == EEXIST) continue;
    if (!fd) return fd;
    // Another save may have taken the file for a leftover before the lock was held.
    if (::flock(fd.get(), LOCK_EX) == 0 && same_file(fd.get(), temp)) return fd;
  }
  errno = EEXIST;
  return UniqueFd();
}

bool is_temp_name_of(std::string_view name, std::string_view target_name) {
  if (name.size() != target_name.size() + temp_marker.size() + temp_suffix_digits || !name.starts_with(target_name))
    return false;
  name.remove_prefix(target_name.size());
  if (!name.starts_with(temp_marker)) return false;
  name.remove_prefix(temp_marker.size());
  return name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Removes the temporary files of saves of `target` that never finished, as a kill leaves them.
// A file whose lock cannot be taken belongs to a save still in progress and stays.
void remove_leftover_temps(const fs::path& target) {
  const std::string target_name = target.filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path().empty() ? "." : target.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (!is_temp_name_of(path.filename().string(), target_name)) continue;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (same_file(fd.get(), path)) ::unlink(path.c_str());
  }
}

// The permission bits of the file being replaced, which the new content keeps.
std::optional<mode_t> mode_of(const fs::path& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mode & 07777;
}

void sync_directory(const fs::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

Result<void> replace_file(const fs::path& path, std::string_view bytes, const FileWriter& write) {
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    target = fs::weakly_canonical(path, ec);
    if (ec) return fail("cannot resolve " + path.string() + ": " + ec.message());
  }

  remove_leftover_temps(target);
  fs::path temp;
  UniqueFd fd = create_temp(target, temp);
  if (!fd) return fail(errno_text("cannot create a temporary file beside " + target.string()));
  const std::optional<mode_t> kept_mode = mode_of(target);
  // The fsync reports any failed write; the file stays open (and locked) until it has its name.
  bool written = write(fd.get(), bytes) && (!kept_mode || ::fchmod(fd.get(), *kept_mode) == 0) && ::fsync(fd.get()) == 0;
  std::string why = written ? "" : errno_text("cannot write " + temp.string());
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
