#pragma once
// Downloading, verifying and installing an update.
#include <functional>
#include <string_view>

#include <result.hpp>

#include "shell/components/updater/download.hpp"
#include "shell/components/updater/update_check.hpp"

namespace shell::updater {

// Verifies the package once more, then installs it as the update's package kind demands: deb and
// rpm through the system's package tool, every other kind by replacing the install target.
Result<void> install_package(const Update& update, std::string_view package);

// Downloads the update's package, verifies its signature against the verification key and
// replaces the installation with it. Nothing on disk changes before the signature has verified.
Result<void> download_and_install(const Update& update, const DownloadProgress& on_chunk,
                                  const std::function<void()>& on_download_finished);

}  // namespace shell::updater
