// The AppImage installation from whatever the package holds (most usefully a gzip-compressed tar
// archive) over an existing image: a failed installation leaves the image byte for byte with its
// mode and nothing beside it; a successful one leaves exactly the new image, with the old mode
// for a plain image and the archive's mode for an unpacked one. Files may not grow beyond a
// limit here, so that an archive that unpacks to more (a sparse entry, say) fails its write.
#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <shell/components/updater/appimage_install.hpp>
#include <shell/components/updater/package_format.hpp>

#include "fuzz_check.hpp"

namespace fs = std::filesystem;
using namespace shell::updater;

namespace {

constexpr rlim_t file_size_limit = 16 << 20;
constexpr mode_t old_mode = 0751;
const std::string old_image = std::string("\x7F" "ELF") + std::string(60, '\x01') + "the old image";

// A directory of its own for the whole run; fsync costs nothing on a memory file system.
const fs::path& image_dir() {
  static const fs::path dir = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "appimage-install-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    const rlimit size{file_size_limit, file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) std::abort();
    // Past the limit a write fails instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(image_dir(), ignored);
    });
    return fs::path(pattern);
  }();
  return dir;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

mode_t mode_of(const fs::path& path) {
  struct stat info{};
  FUZZ_CHECK(::lstat(path.c_str(), &info) == 0);
  FUZZ_CHECK(S_ISREG(info.st_mode));
  return info.st_mode & 07777;
}

void put_old_image(const fs::path& target) {
  std::error_code ignored;
  fs::remove_all(target, ignored);
  std::ofstream(target, std::ios::binary) << old_image;
  fs::permissions(target, static_cast<fs::perms>(old_mode), fs::perm_options::replace);
}

struct Expected {
  std::string bytes;
  mode_t mode;
};

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// What an unpacked image must be, read independently: the data of the first readable regular
// file entry named "<something>.AppImage"; nothing when there is none, when its data cannot be
// read or when it is larger than a file may grow here.
std::optional<Expected> image_in_archive(std::string_view package) {
  std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) return std::nullopt;
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF || status == ARCHIVE_FATAL) return std::nullopt;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) continue;
    const char* path = archive_entry_pathname(entry);
    if (!path || archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) continue;
    std::string_view name(path);
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    name = name.substr(name.find_last_of('/') + 1);
    if (name.size() <= 9 || !name.ends_with(".AppImage")) continue;
    Expected out{{}, static_cast<mode_t>(archive_entry_perm(entry) & 0777)};
    char buffer[64 * 1024];
    la_ssize_t n;
    while ((n = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0) {
      out.bytes.append(buffer, static_cast<size_t>(n));
      if (out.bytes.size() > file_size_limit) return std::nullopt;
    }
    if (n < 0) return std::nullopt;
    return out;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view package(reinterpret_cast<const char*>(data), size);
  const fs::path target = image_dir() / "Ostrel.AppImage";
  put_old_image(target);

  const auto installed = install_appimage(package, target);
  // Nothing of the installation's own stays beside the image, whatever the outcome.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(image_dir())) {
    FUZZ_CHECK(entry.path() == target);
    ++entries;
  }
  FUZZ_CHECK(entries == 1);

  if (!installed) {
    FUZZ_CHECK(read_file(target) == old_image);
    FUZZ_CHECK(mode_of(target) == old_mode);
    return 0;
  }
  switch (appimage_form(package)) {
    case AppImageForm::Plain:
      FUZZ_CHECK(read_file(target) == package);
      FUZZ_CHECK(mode_of(target) == old_mode);
      break;
    case AppImageForm::Compressed: {
      const auto expected = image_in_archive(package);
      FUZZ_CHECK(expected.has_value());
      FUZZ_CHECK(read_file(target) == expected->bytes);
      FUZZ_CHECK(mode_of(target) == expected->mode);
      break;
    }
    case AppImageForm::Neither: FUZZ_CHECK(false);
  }
  return 0;
}
