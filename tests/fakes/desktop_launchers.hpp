#pragma once
// Stand-ins for the desktop's URL launchers (xdg-open, gio, ...) and other desktop tools: scripts
// in a directory that a test puts first on PATH, each starting the compiled fake
// (tests/fakes/url_launcher.cpp), which records how it was started, then exits with its status or
// keeps running until released.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace fakes {

struct FakeLauncher {
  std::string name;
  int exit_status = 0;
  bool keeps_running = false;  // until release()
};

// How one launcher was started.
struct LauncherCall {
  std::string name;
  pid_t pid = 0;
  pid_t session = 0;
  std::vector<std::string> args;
  // SHELL_OPEN_TARGET, WSLENV and FAKE_LAUNCHER_MARK, "" when unset
  std::map<std::string, std::string> env;
  std::vector<std::string> streams;        // what standard input, output and error are connected to
  std::vector<int> descriptors;            // every descriptor it was started with, in order
};

class DesktopLaunchers {
 public:
  // Only the launchers given are installed in the directory.
  explicit DesktopLaunchers(std::vector<FakeLauncher> launchers);
  const std::filesystem::path& directory() const { return dir_.path(); }
  // The directory, then `rest` when given.
  std::string path_variable(const std::string& rest = "") const;

  // Every call recorded so far, in the order the launchers started.
  std::vector<LauncherCall> calls() const;
  // The calls once there are at least `count` (throws after the timeout, a safety net).
  std::vector<LauncherCall> wait_calls(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // Lets a launcher that keeps running end (exit status 0).
  void release() const;

 private:
  testsupport::TempDir dir_{"ostrel-launchers"};
};

}  // namespace fakes
