#pragma once
// Replacing a self-contained application image with the update: the new image (or the one
// unpacked from a gzip-compressed tar archive) is written beside the old one, flushed to disk and
// renamed over it, so that at every instant the image's path holds the whole old image or the
// whole new one, whenever the process is killed or the power goes. So the program's exit need not
// wait for an installation in progress: cut short, it leaves the old image (and removes what it
// was writing), and the next run's check installs the update again.
#include <filesystem>
#include <string_view>

#include <result.hpp>

namespace shell::updater {

// Errors: the operating system's message; "invalid updater binary format"; "binary for the
// current target not found in the archive"; what replacing the file reports, which refuses an
// install target that is not a regular file (after symbolic links) before anything on disk
// changes. A plain image takes the old file's permission bits, an unpacked one those its archive
// records.
Result<void> install_appimage(std::string_view package, const std::filesystem::path& install_target);

}  // namespace shell::updater
