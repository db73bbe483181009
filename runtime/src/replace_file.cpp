#include "shell/replace_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "shell/log.hpp"
#include "shell/os_error.hpp"
#include "shell/process/unique_fd.hpp"

namespace shell {
namespace fs = std::filesystem;
using process::UniqueFd;
namespace {

constexpr std::string_view log_target = "shell::replace_file";
constexpr int temp_name_attempts = 16;
// How often the place is looked at again when it changes between the look and the rename.
constexpr int placing_attempts = 16;
// A temporary file is named after the file it replaces, this marker and as many hex digits.
constexpr std::string_view temp_marker = ".tmp-";
constexpr size_t temp_suffix_digits = 8;

std::string error_text(const std::string& what, int error) { return what + ": " + os_error_text(error); }

std::string random_suffix() {
  uint32_t n = 0;
  if (getrandom(&n, sizeof n, GRND_NONBLOCK) != sizeof n) n = uint32_t(getpid()) ^ uint32_t(random());
  char text[temp_suffix_digits + 1];
  std::snprintf(text, sizeof text, "%08x", n);
  return text;
}

std::string temp_prefix(const std::string& name) { return name + std::string(temp_marker); }

bool is_temp_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + temp_suffix_digits || !name.starts_with(prefix)) return false;
  return name.substr(prefix.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Where the new content goes. Every step works in the directory held open here, so that a path to
// it that changes meanwhile cannot send a later step elsewhere.
struct Place {
  fs::path named;          // the path the caller gave
  fs::path target;         // that path, or where its symbolic links lead
  bool through_link = false;
  UniqueFd dir;
  std::string name;        // the target's name in `dir`
};

Result<Place> place_of(const fs::path& path) {
  Place place;
  place.named = place.target = path;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    place.target = fs::weakly_canonical(path, ec);
    if (ec) return fail("cannot resolve " + path.string() + ": " + ec.message());
    place.through_link = true;
  }
  place.name = place.target.filename().string();
  if (place.name.empty() || place.name == "." || place.name == "..") return fail(path.string() + " names no file");
  const fs::path dir = place.target.has_parent_path() ? place.target.parent_path() : fs::path(".");
  place.dir = UniqueFd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!place.dir) return fail(error_text("cannot open the directory of " + place.target.string(), errno));
  return place;
}

// What is at `name` in `dir`, not following a symbolic link: 0 and `info` filled, or the error
// (ENOENT: nothing is there).
int look_at(int dir, const std::string& name, struct stat& info) {
  return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

bool is_at(int fd, int dir, const std::string& name) {
  struct stat opened{}, named{};
  return ::fstat(fd, &opened) == 0 && look_at(dir, name, named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

std::string_view kind_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return "a directory";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    default: return "of an unknown kind";
  }
}

// Only a regular file is replaced: whatever else is there stays, and the replacement is not made.
Err<std::string> refuse(const Place& place, mode_t found) {
  std::string text = place.named.string();
  if (place.through_link) text += " leads to " + place.target.string() + ", which";
  text += " is " + std::string(kind_of(found)) + ", not a regular file: it is left as it is";
  log::warn(log_target, text);
  return fail(std::move(text));
}

// What holds the target's place: the permission bits of a regular file, nothing (nullopt), or
// anything else, which is refused.
Result<std::optional<mode_t>> regular_file_or_nothing(const Place& place) {
  struct stat there{};
  const int looked = look_at(place.dir.get(), place.name, there);
  if (looked == ENOENT) return std::optional<mode_t>();
  if (looked != 0) return fail(error_text("cannot look at " + place.target.string(), looked));
  if (!S_ISREG(there.st_mode)) return refuse(place, there.st_mode);
  return std::optional<mode_t>(there.st_mode & 07777);
}

// A temporary file of a replacement in progress in this process, listed so that the exit can remove
// it (abandon_replacements). Guarded by `temporaries_mutex`, as is the list.
struct Temporary {
  int dir = -1;  // the replacement's directory, open while the entry is listed
  std::string name;
  bool ours = true;  // the name still holds the file that this replacement made
};

std::mutex temporaries_mutex;
std::set<Temporary*> temporaries;
bool abandoned = false;

// The temporary file of one replacement: made beside the file it replaces, locked while open, and
// removed when dropped unless it was put in place or the exit removed it.
class TempFile {
 public:
  static Result<TempFile> create(const Place& place, mode_t mode);
  TempFile() = default;
  TempFile(TempFile&&) noexcept = default;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (!entry_) return;
    std::lock_guard lock(temporaries_mutex);
    temporaries.erase(entry_.get());
    if (entry_->ours) ::unlinkat(entry_->dir, entry_->name.c_str(), 0);
  }

  int fd() const { return fd_.get(); }
  fs::path path(const Place& place) const { return place.target.parent_path() / entry_->name; }
  Result<void> put_in_place(const Place& place);

 private:
  Result<void> rename_into(const Place& place);
  Result<void> settle_exchange(const Place& place);
  Result<void> placed() {
    entry_->ours = false;
    return {};
  }

  std::unique_ptr<Temporary> entry_;
  UniqueFd fd_;
};

Result<TempFile> TempFile::create(const Place& place, mode_t mode) {
  const std::string prefix = temp_prefix(place.name);
  for (int i = 0; i < temp_name_attempts; ++i) {
    const std::string name = prefix + random_suffix();
    TempFile temp;
    {
      // Made under the lock, so that the exit either finds it listed or keeps it from being made.
      std::lock_guard lock(temporaries_mutex);
      if (abandoned) return fail("cannot replace " + place.target.string() + ": the process is ending");
      UniqueFd fd(::openat(place.dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (!fd && errno == EEXIST) continue;
      if (!fd) return fail(error_text("cannot create a temporary file beside " + place.target.string(), errno));
      temp.fd_ = std::move(fd);
      temp.entry_ = std::make_unique<Temporary>(Temporary{.dir = place.dir.get(), .name = name, .ours = true});
      temporaries.insert(temp.entry_.get());
    }
    // The lock tells other replacements that the file is no leftover. Where the file system has no
    // locks (an NFS home without a lock manager, say), none of them can take a lock to remove it
    // either, and the rename keeps the file whole all the same: the replacement goes on unlocked.
    while (::flock(temp.fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    // Another replacement may have taken it for a leftover and removed it before the lock was held.
    if (is_at(temp.fd_.get(), place.dir.get(), name)) return temp;
    std::lock_guard lock(temporaries_mutex);
    temp.entry_->ours = false;
  }
  return fail(error_text("cannot create a temporary file beside " + place.target.string(), EEXIST));
}

Result<void> TempFile::put_in_place(const Place& place) {
  // Held through the rename, so that the exit never removes a name in the middle of it.
  std::lock_guard lock(temporaries_mutex);
  if (abandoned) return fail("cannot replace " + place.target.string() + ": the process is ending");
  return rename_into(place);
}

// Renames the temporary file over the target if that is a regular file, or into its place if
// nothing is there; anything else stays. Where the file system can, the rename itself makes the
// check exact: RENAME_NOREPLACE keeps whatever appears in an empty place between the look and the
// rename, and RENAME_EXCHANGE swaps the two names at once, so that what was renamed over is looked
// at afterwards under the temporary name and swapped back unless it is a regular file. A file
// system that can do neither (NFS, for one) gets a plain rename right after the look: someone
// allowed to write to the directory could still slip something in between, but no symbolic link
// is followed then, and nothing outside that directory is touched.
Result<void> TempFile::rename_into(const Place& place) {
  const int dir = place.dir.get();
  const char* temp = entry_->name.c_str();
  const char* name = place.name.c_str();
  const auto rename_failed = [&](int error) {
    return fail(error_text("cannot rename " + path(place).string() + " to " + place.target.string(), error));
  };
  for (int i = 0; i < placing_attempts; ++i) {
    auto there = regular_file_or_nothing(place);
    if (!there) return Err{there.error()};
    const bool file_there = there->has_value();
    if (::renameat2(dir, temp, dir, name, file_there ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0)
      return file_there ? settle_exchange(place) : placed();
    const int error = errno;
    // The place changed since the look: look again.
    if ((file_there && error == ENOENT) || (!file_there && error == EEXIST)) continue;
    if (error != EINVAL && error != ENOSYS) return rename_failed(error);
    if (::renameat(dir, temp, dir, name) != 0) return rename_failed(errno);
    return placed();
  }
  return fail("cannot replace " + place.target.string() + ": it kept changing");
}

// After the exchange the temporary name holds what the new file took the place of: a regular file,
// as looked at before, which goes; or whatever took its place meanwhile, which is swapped back.
Result<void> TempFile::settle_exchange(const Place& place) {
  const int dir = place.dir.get();
  struct stat swapped{};
  const int looked = look_at(dir, entry_->name, swapped);
  // Gone already: another replacement took it for a leftover, and only a regular file is one.
  if (looked == ENOENT) return placed();
  if (looked == 0 && S_ISREG(swapped.st_mode)) {
    ::unlinkat(dir, entry_->name.c_str(), 0);
    return placed();
  }
  if (::renameat2(dir, entry_->name.c_str(), dir, place.name.c_str(), RENAME_EXCHANGE) != 0) {
    const int error = errno;
    // It stays under the temporary name, which is then no longer this replacement's to remove.
    entry_->ours = false;
    std::string text = error_text("cannot put back what took the place of " + place.target.string() + ", now at " +
                                      path(place).string(),
                                  error);
    log::error(log_target, text);
    return fail(std::move(text));
  }
  if (looked != 0) return fail(error_text("cannot look at what " + place.target.string() + " was", looked));
  return refuse(place, swapped.st_mode);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Removes the temporary files of replacements of the target that never finished; one whose lock
// cannot be taken belongs to a replacement still in progress and stays.
void remove_stale_temps(const Place& place) {
  const int dir = place.dir.get();
  const std::string prefix = temp_prefix(place.name);
  const int listing_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(listing_fd));
  if (!listing) {
    ::close(listing_fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (!is_temp_name(name, prefix)) continue;
    // Looked at before it is opened, so that no device is ever opened.
    struct stat info{};
    if (look_at(dir, name, info) != 0 || !S_ISREG(info.st_mode)) continue;
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && is_at(fd.get(), dir, name)) ::unlinkat(dir, name.c_str(), 0);
  }
}

void sync_directory(int dir) {
  UniqueFd fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
  auto place = place_of(path);
  if (!place) return Err{place.error()};
  // Refused before anything is written; checked again by the rename.
  auto there = regular_file_or_nothing(*place);
  if (!there) return Err{there.error()};
  remove_stale_temps(*place);
  if (!mode) mode = *there;

  // Owner only until it has its own mode: the content is not the file's before then.
  auto temp = TempFile::create(*place, mode ? 0600 : 0666);
  if (!temp) return Err{temp.error()};
  if (auto written = write(temp->fd()); !written) return written;
  if (mode && ::fchmod(temp->fd(), *mode) != 0)
    return fail(error_text("cannot set the mode of " + temp->path(*place).string(), errno));
  if (::fsync(temp->fd()) != 0) return fail(error_text("cannot write " + temp->path(*place).string(), errno));
  // Renamed while still locked, so that no other replacement takes it for a leftover.
  if (auto placed = temp->put_in_place(*place); !placed) return placed;
  sync_directory(place->dir.get());
  return {};
}

Result<void> replace_file(const fs::path& path, std::string_view bytes, const FileWriter& write) {
  return replace_file_with(path, [&](int fd) -> Result<void> {
    if (write(fd, bytes)) return {};
    return fail(error_text("cannot write the new content of " + path.string(), errno));
  });
}

void abandon_replacements() {
  std::lock_guard lock(temporaries_mutex);
  abandoned = true;
  for (Temporary* temporary : temporaries) {
    if (temporary->ours) ::unlinkat(temporary->dir, temporary->name.c_str(), 0);
    temporary->ours = false;
  }
}

}  // namespace shell
