#include "shell/components/updater/appimage_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "shell/os_error.hpp"
#include "shell/components/updater/package_format.hpp"
#include "shell/components/updater/temp_dirs.hpp"
#include "shell/log.hpp"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "shell::updater";
constexpr std::string_view image_extension = "AppImage";

// A file created anew at `path`: written by the caller, then given its mode and flushed to disk
// before it counts as written, so that the old image is only dropped once the new one is safe.
class NewFile {
 public:
  explicit NewFile(const fs::path& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
    if (fd_ < 0) error_ = errno;
  }
  ~NewFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  bool write(std::string_view bytes) {
    while (error_ == 0 && !bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno != EINTR) error_ = errno;
        continue;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return error_ == 0;
  }

  // The operating system's error number, 0 on success.
  int finish(mode_t mode) {
    if (error_ == 0 && ::fchmod(fd_, mode) != 0) error_ = errno;
    if (error_ == 0 && ::fsync(fd_) != 0) error_ = errno;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && error_ == 0) error_ = errno;
    return error_;
  }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

Result<void> rewrite_image(std::string_view package, const fs::path& target, mode_t mode) {
  log::debug(log_target, "rewriting AppImage");
  NewFile file(target);
  file.write(package);
  if (int error = file.finish(mode)) return fail(os_error_text(error));
  return {};
}

// Whether an archive entry's file name has the image extension: the part after its last point,
// where a point that starts the name does not count.
bool names_an_image(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == image_extension;
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

Result<void> extract_image(std::string_view package, const fs::path& target) {
  log::debug(log_target, "extracting AppImage");
  std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  if (!reader) return fail(os_error_text(ENOMEM));
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) == ARCHIVE_OK) {
    while (true) {
      archive_entry* entry = nullptr;
      const int status = archive_read_next_header(reader.get(), &entry);
      if (status == ARCHIVE_EOF || status == ARCHIVE_FATAL) break;
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN) continue;  // this entry cannot be read
      const char* path = archive_entry_pathname(entry);
      // Only a regular file can be the image: a directory, link or device of that name is none.
      if (!path || archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) || !names_an_image(path))
        continue;

      // Reading the data whole fills sparse regions with zeros.
      NewFile file(target);
      char buffer[64 * 1024];
      la_ssize_t n = 0;
      while (file.error() == 0 && (n = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0)
        file.write(std::string_view(buffer, static_cast<size_t>(n)));
      if (n < 0 && file.error() == 0) {
        const char* message = archive_error_string(reader.get());
        return fail(message ? message : "the archive could not be read");
      }
      if (int error = file.finish(static_cast<mode_t>(archive_entry_perm(entry) & 0777))) return fail(os_error_text(error));
      return {};
    }
  }
  return fail("binary for the current target not found in the archive");
}

std::string kept_error(const std::string& os_message, const fs::path& kept) {
  return os_message + "; the previous application image is kept at " + kept.string();
}

}  // namespace

Result<void> install_appimage(std::string_view package, const fs::path& install_target,
                              const std::vector<fs::path>& candidates) {
  struct stat target_info{};
  if (::stat(install_target.c_str(), &target_info) != 0) return fail(os_error_text(errno));
  const AppImageForm form = appimage_form(package);
  if (form == AppImageForm::Neither) {
    log::error(log_target, "the update is neither an AppImage nor a compressed AppImage");
    return fail(invalid_format_error);
  }

  const std::string prefix = std::string(temp_dir_prefix) + "appimage_update";
  for (const auto& candidate : candidates) {
    auto dir = make_temp_dir(candidate, prefix);
    if (!dir) {
      log::debug(log_target, "failed to create a temporary directory in " + candidate.string() + ": " + dir.error());
      continue;
    }
    std::error_code ignored;
    const auto drop_dir = [&] { fs::remove_all(*dir, ignored); };
    struct stat dir_info{};
    if (::stat(dir->c_str(), &dir_info) != 0 || dir_info.st_dev != target_info.st_dev) {
      drop_dir();
      continue;
    }
    if (::chmod(dir->c_str(), 0700) != 0) {
      const int error = errno;
      drop_dir();
      return fail(os_error_text(error));
    }
    struct stat current{};
    if (::stat(install_target.c_str(), &current) != 0) {
      const int error = errno;
      drop_dir();
      return fail(os_error_text(error));
    }
    const mode_t old_mode = current.st_mode & 07777;
    const fs::path moved = *dir / moved_image_name;
    if (::rename(install_target.c_str(), moved.c_str()) != 0) {
      const int error = errno;
      drop_dir();
      if (error == EXDEV) continue;
      return fail(os_error_text(error));
    }

    Result<void> placed = form == AppImageForm::Plain ? rewrite_image(package, install_target, old_mode)
                                                      : extract_image(package, install_target);
    if (!placed && ::rename(moved.c_str(), install_target.c_str()) != 0) {
      // The directory now holds the only copy of the program the user had: it stays.
      return fail(kept_error(os_error_text(errno), moved));
    }
    drop_dir();
    return placed;
  }
  return fail("temp directory is not on the same mount point as the app");
}

}  // namespace shell::updater
