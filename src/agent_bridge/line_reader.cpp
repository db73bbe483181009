#include "agent_bridge/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel {
namespace {
constexpr size_t chunk = 8192;
}

bool LineReader::wait_readable() const {
  if (wake_ < 0) return true;
  for (;;) {
    pollfd p[2] = {{.fd = fd_.get(), .events = POLLIN, .revents = 0}, {.fd = wake_, .events = POLLIN, .revents = 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // Whatever is left to read comes first; a failed poll leaves it to the read to tell.
    if (r < 0 || p[0].revents != 0) return true;
    if (p[1].revents != 0) return false;
  }
}

std::optional<std::string> LineReader::next() {
  for (;;) {
    const char* begin = buffer_.data() + start_;
    const size_t available = buffer_.size() - start_;
    if (const void* lf = std::memchr(begin + scanned_, '\n', available - scanned_)) {
      size_t length = static_cast<const char*>(lf) - begin;
      std::string line(begin, length);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      start_ += length + 1;
      scanned_ = 0;
      return line;
    }
    scanned_ = available;
    if (ended_ || !fd_) {
      if (available == 0 || !fd_) return std::nullopt;
      std::string last(begin, available);  // a carriage return stays: only a line feed ends a line
      start_ = buffer_.size();
      scanned_ = 0;
      return last;
    }
    // Keep the unread tail at the front so the buffer does not grow with the stream.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    if (!wait_readable()) {
      ended_ = true;
      continue;
    }
    const size_t old_size = buffer_.size();
    buffer_.resize(old_size + chunk);
    ssize_t n;
    do {
      n = ::read(fd_.get(), buffer_.data() + old_size, chunk);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(old_size + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n == 0) ended_ = true;
    if (n < 0) {
      // A read error ends the stream here; what came before it without a line feed is dropped.
      buffer_.clear();
      start_ = scanned_ = 0;
      ended_ = true;
      return std::nullopt;
    }
  }
}

}  // namespace ostrel
