/*
 * Installs an update package over a target file, either written whole when the package is itself
 * an AppImage or taken from the first regular *.AppImage entry of a tar archive read with gzip
 * support. install_appimage checks that the target exists, classifies the package with
 * appimage_form and picks rewrite_image or extract_image. Both write through replace_file_with,
 * given a function that fills the open descriptor and the mode the file should get.
 */
#include "shell/components/updater/appimage_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include "shell/components/updater/package_format.hpp"
#include "shell/components/updater/log_target.hpp"
#include "shell/log.hpp"
#include "shell/os_error.hpp"
#include "shell/replace_file.hpp"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view image_extension = "AppImage";
constexpr size_t extraction_chunk = 64 * 1024;

Result<void> write_or_fail(int fd, std::string_view bytes) {
  // errno is read straight after write_all fails, before another call can change it.
  if (write_all(fd, bytes)) return {};
  return fail(os_error_text(errno));
}

Result<void> rewrite_image(std::string_view package, const fs::path& target, mode_t mode) {
  log::debug(log_target, "rewriting AppImage");
  // The package bytes go in unchanged, with the mode the old target had.
  return replace_file_with(target, [package](int fd) { return write_or_fail(fd, package); }, mode);
}

// Whether an archive entry's file name has the image extension: the part after its last point,
// where a point that starts the name does not count.
bool names_an_image(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole path is the name.
  // Example: "usr/bin/App.AppImage/" loses its slash, the name is "App.AppImage", the point is at
  // 3 and the rest is "AppImage", so true; ".AppImage" has its point at 0 and gives false.
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == image_extension;
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The entry's data, read whole (sparse regions come out as zeros) into `fd`.
Result<void> copy_entry_data(archive* reader, int fd) {
  std::string buffer(extraction_chunk, '\0');
  la_ssize_t n = 0;
  // Each chunk is written as read; the loop ends when archive_read_data returns 0 at the entry's
  // end or a negative value on error.
  while ((n = archive_read_data(reader, buffer.data(), buffer.size())) > 0)
    if (auto written = write_or_fail(fd, std::string_view(buffer.data(), static_cast<size_t>(n))); !written)
      return written;
  if (n < 0) {
    const char* message = archive_error_string(reader);
    return fail(message ? message : "the archive could not be read");
  }
  return {};
}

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
      // Only the permission bits are kept, never set-user-ID, set-group-ID or sticky bits.
      const auto mode = static_cast<mode_t>(archive_entry_perm(entry) & 0777);
      // The first matching entry wins and later ones are never looked at; the reader, captured by
      // reference, is still alive while replace_file_with runs.
      return replace_file_with(target, [&reader](int fd) { return copy_entry_data(reader.get(), fd); }, mode);
    }
  }
  // Reached when the archive cannot be opened, on a fatal header error, or at the end without a
  // match, all with this one message.
  return fail("binary for the current target not found in the archive");
}

}  // namespace

Result<void> install_appimage(std::string_view package, const fs::path& install_target) {
  struct stat target_info{};
  // The target must exist; its mode, with the special bits kept by 07777, is reused for a plain
  // rewrite, while an extracted image takes the entry's own permissions instead.
  if (::stat(install_target.c_str(), &target_info) != 0) return fail(os_error_text(errno));
  const AppImageForm form = appimage_form(package);
  if (form == AppImageForm::Neither) {
    log::error(log_target, "the update is neither an AppImage nor a compressed AppImage");
    return fail(invalid_format_error);
  }
  if (form == AppImageForm::Plain) return rewrite_image(package, install_target, target_info.st_mode & 07777);
  return extract_image(package, install_target);
}

}  // namespace shell::updater
