#include "shell/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "shell/process/unique_fd.hpp"

namespace shell {
namespace {

constexpr size_t read_chunk = size_t(64) << 10;

bool is_regular(const struct stat& st) { return S_ISREG(st.st_mode); }

}  // namespace

std::optional<std::string> read_regular_file(const std::filesystem::path& path, size_t limit) {
  // Looked at before opening, so that no device is ever opened; checked again on what was opened,
  // in case the path changed in between. Non-blocking, so that opening a FIFO never waits for a writer.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !is_regular(st)) return std::nullopt;
  process::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd || ::fstat(fd.get(), &st) != 0 || !is_regular(st) || uintmax_t(st.st_size) > limit) return std::nullopt;

  // Read to the end rather than to the size given: files under /proc report 0 and have content.
  std::string text;
  text.reserve(size_t(st.st_size));
  for (;;) {
    const size_t used = text.size();
    // One byte more than the limit allows tells a file over the limit.
    const size_t room = limit - used < read_chunk ? limit - used + 1 : read_chunk;
    text.resize(used + room);
    const ssize_t n = ::read(fd.get(), text.data() + used, room);
    const int error = errno;
    text.resize(used + size_t(std::max<ssize_t>(n, 0)));
    if (n < 0 && error == EINTR) continue;
    if (n < 0 || text.size() > limit) return std::nullopt;
    if (n == 0) break;
  }
  return text;
}

}  // namespace shell
