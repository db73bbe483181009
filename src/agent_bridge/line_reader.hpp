#pragma once
// Lines of a pipe: each ends at a line feed, which is removed with one carriage return directly
// before it; a last line without a line feed counts at the end of output. Lines have no length limit.
#include <optional>
#include <string>

#include <shell/process/unique_fd.hpp>

namespace ostrel {

class LineReader {
 public:
  explicit LineReader(shell::process::UniqueFd fd) : fd_(std::move(fd)) {}

  // The next line as raw bytes; nullopt at the end of output or after a read error.
  std::optional<std::string> next();
  // Closes the descriptor (the writer's next write then fails).
  void close() { fd_.reset(); }

 private:
  shell::process::UniqueFd fd_;
  std::string buffer_;
  size_t start_ = 0;  // first byte of buffer_ not yet handed out
  size_t scanned_ = 0;  // bytes from start_ already known to hold no line feed
  bool ended_ = false;
};

}  // namespace ostrel
