#pragma once
// Downloading, verifying and installing an update.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include <result.hpp>

#include "shell/components/updater/update_check.hpp"

namespace shell::updater {

// Called after each piece of the package with its size and the announced total length, if any.
using DownloadProgress = std::function<void(std::size_t chunk, std::optional<uint64_t> total)>;

// Downloads the update's package, verifies its signature against the verification key and
// replaces the installation with it.
Result<void> download_and_install(const Update& update, const DownloadProgress& on_chunk,
                                  const std::function<void()>& on_download_finished);

}  // namespace shell::updater
