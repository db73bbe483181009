#pragma once
// Replacing a self-contained application image with the update: the old image is moved aside
// into a private temporary directory on the same file system, the new one written in its place
// (or unpacked from a gzip-compressed tar archive), and the old one moved back if that fails.
#include <filesystem>
#include <string_view>
#include <vector>

#include <result.hpp>

namespace shell::updater {

// The name of the old image inside the temporary directory.
inline constexpr std::string_view moved_image_name = "current_app.AppImage";

// Errors: the operating system's message; "invalid updater binary format"; "binary for the
// current target not found in the archive"; "temp directory is not on the same mount point as the
// app". When the old image cannot be moved back, the directory that holds it is kept and the
// error names where the old image is.
Result<void> install_appimage(std::string_view package, const std::filesystem::path& install_target,
                              const std::vector<std::filesystem::path>& candidates);

}  // namespace shell::updater
