#pragma once
// Lines of a pipe: each ends at a line feed, which is removed with one carriage return directly
// before it; a last line without a line feed counts at the end of output. Lines have no length limit.
#include <optional>
#include <string>

#include <shell/process/unique_fd.hpp>

namespace ostrel {

class LineReader {
 public:
  // Once `wake` (if not -1) is readable, the output counts as ended as soon as nothing is left to
  // read in it, even while some process still holds its write end.
  explicit LineReader(shell::process::UniqueFd fd, int wake = -1) : fd_(std::move(fd)), wake_(wake) {}

  // The next line as raw bytes; nullopt at the end of output or after a read error.
  std::optional<std::string> next();
  // Closes the descriptor (the writer's next write then fails).
  void close() { fd_.reset(); }

 private:
  // Waits until the descriptor has something to read (bytes or its end): false if `wake_` became
  // readable first.
  bool wait_readable() const;

  shell::process::UniqueFd fd_;
  int wake_;
  std::string buffer_;
  size_t start_ = 0;  // first byte of buffer_ not yet handed out
  size_t scanned_ = 0;  // bytes from start_ already known to hold no line feed
  bool ended_ = false;
};

}  // namespace ostrel
