#pragma once
// Downloading an update's package into memory, through the same client, trust and proxies as the
// release manifest.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <result.hpp>

#include "shell/components/updater/update_check.hpp"

namespace shell::updater {

// Called after each piece of the package with its size and the announced total length, if any.
using DownloadProgress = std::function<void(std::size_t chunk, std::optional<uint64_t> total)>;

// A Content-Length value: decimal digits with an optional leading '+', at most 64 bits.
std::optional<uint64_t> parse_content_length(std::string_view value);

// The whole body of a 2xx answer to GET on the download URL. A URL that is not https earns a
// warning record and is fetched all the same. Errors: the client's messages, and
// "`Download request failed with status: 404 Not Found`" for a status outside 200 to 299.
Result<std::string> download_package(const Update& update, const DownloadProgress& on_chunk,
                                     const std::function<void()>& on_download_finished);

}  // namespace shell::updater
