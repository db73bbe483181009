#pragma once
// Replacing a file's content so that a crash, a kill, a power cut or a full disk part-way leaves
// the old content whole: at every instant the file holds either the old content or all of the new.
// Only a regular file is ever replaced: a device, a FIFO, a socket or a directory at the path (or
// where its symbolic link leads) is left as it is, so that a link to /dev/null means "keep no file".
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include <result.hpp>

namespace shell {

// Writes all of `bytes` to `fd`; false on failure, with errno set.
using FileWriter = std::function<bool(int fd, std::string_view bytes)>;
bool write_all(int fd, std::string_view bytes);

// Writes the whole new content to `fd`; the error says why it could not.
using ContentWriter = std::function<Result<void>(int fd)>;

// Writes a temporary file beside `path` (beside the file its symbolic links lead to, where it is
// one), gives it `mode` when one is given (else the permission bits of the file it replaces, or
// 0666 less the umask for a new file), flushes it to disk, renames it over that file or into the
// empty place and flushes the directory. What is renamed over is checked to be a regular file by
// the rename itself where the file system can (see replace_file.cpp); anything else there makes
// the replacement fail, with a warning record, and changes nothing. Temporary files that an
// earlier replacement of the same file left behind when its process was killed are removed first;
// one that a live process is still writing is left alone. On a file system without file locks the
// replacement works all the same, but cannot tell a killed writer's temporary file from a live
// one's and leaves both. Whatever way it fails, the temporary file it made is gone.
Result<void> replace_file_with(const std::filesystem::path& path, const ContentWriter& write,
                               std::optional<mode_t> mode = std::nullopt);

// The same with `bytes` as the new content. `write` stands in for write_all.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, const FileWriter& write = write_all);

// For the end of the process, which does not wait for a replacement in progress on another thread:
// removes the temporary files of all replacements in progress, which then fail instead of renaming
// anything, and makes every later replacement fail at once. An exit cut short by a kill that
// allows no clean-up leaves the temporary file to the next replacement of the same file.
void abandon_replacements();

}  // namespace shell
