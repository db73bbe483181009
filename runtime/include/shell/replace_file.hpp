#pragma once
// Replacing a file's content so that a crash or a full disk part-way leaves the old content whole.
#include <filesystem>
#include <functional>
#include <string_view>

#include <result.hpp>

namespace shell {

// Writes all of `bytes` to `fd`; false on failure, with errno set.
using FileWriter = std::function<bool(int fd, std::string_view bytes)>;
bool write_all(int fd, std::string_view bytes);

// Writes a temporary file in the same directory, flushes it to disk and renames it over `path`
// (over the target of `path`, where that is a symbolic link). The file keeps the permission bits
// it had; a new one gets 0666 less the umask. Temporary files of earlier saves of the same file
// whose process is gone (killed part-way) are removed first. `write` stands in for write_all.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, const FileWriter& write = write_all);

}  // namespace shell
