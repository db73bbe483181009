#pragma once
// Reading a whole file that the program keeps or relies on, so that a file of the wrong kind or
// one that fails part-way counts as unreadable instead of ending or blocking the program.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace shell {

// Far beyond any file the program reads; a bigger one is not what it expects and is not loaded.
inline constexpr size_t max_read_size = size_t(64) << 20;

// The content of the regular file at `path` (symbolic links followed). Nothing when it is missing,
// is not a regular file (a directory, a FIFO, a device, a socket), holds more than `limit` bytes
// or when opening or reading fails.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, size_t limit = max_read_size);

}  // namespace shell
