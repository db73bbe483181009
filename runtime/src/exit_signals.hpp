#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl+C in a terminal) end the program through its
// normal exit path, as closing its last window does, so exit hooks run and child processes are
// stopped instead of being left behind.
#include <gio/gio.h>

#include <vector>

namespace shell {

class ExitSignals {
 public:
  // While this lives, each of the signals makes `application` leave its main loop.
  explicit ExitSignals(GApplication* application);
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

 private:
  std::vector<guint> sources_;
};

}  // namespace shell
