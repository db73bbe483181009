#pragma once
// Replacing a file's content so that a crash, a kill, a power cut or a full disk part-way leaves
// the old content whole: at every instant the file holds either the old content or all of the new.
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

// Writes a temporary file beside `path` (over the target of `path`, where that is a symbolic
// link), gives it `mode` when one is given (else the permission bits of the file it replaces, or
// 0666 less the umask for a new file), flushes it to disk, renames it over the target and flushes
// the directory. Temporary files that an earlier replacement of the same file left behind when its
// process was killed are removed first; one that a live process is still writing is left alone.
Result<void> replace_file_with(const std::filesystem::path& path, const ContentWriter& write,
                               std::optional<mode_t> mode = std::nullopt);

// The same with `bytes` as the new content. `write` stands in for write_all.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, const FileWriter& write = write_all);

}  // namespace shell
