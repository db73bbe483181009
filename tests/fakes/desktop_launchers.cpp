/*
 * Installs fake launchers as shell scripts in a temporary directory and reads back what each run
 * recorded there. The constructor writes one script per launcher, each of which execs the compiled
 * fake with the directory, the launcher's name and either "run" or its exit status, followed by
 * the script's own arguments. The fake is expected to append its pid to the "order" file and write
 * a "records/<pid>" file of key=value lines; calls() and wait_calls() read these. release() writes
 * to the "release" FIFO so that a launcher left running can end.
 */
#include "desktop_launchers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "build_paths.hpp"
#include "support/files.hpp"

namespace fakes {
namespace {

// Wraps the text in single quotes so the shell takes it literally; each quote inside becomes '\''
// (close, escaped quote, reopen), so it's turns into 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One exec of the compiled stand-in, which does the recording.
std::string script(const std::filesystem::path& dir, const FakeLauncher& launcher) {
  std::ostringstream s;
  s << "#!/bin/sh\nexec " << shell_quote(build_paths::fake_url_launcher_binary()) << " " << shell_quote(dir.string())
    << " " << shell_quote(launcher.name) << " "
    << (launcher.keeps_running ? std::string("run") : std::to_string(launcher.exit_status)) << " \"$@\"\n";
  return s.str();
}

// Lines without '=' are skipped, and so are unknown keys; a later "name" line overwrites an
// earlier one, while stream, fd and arg lines append in file order. std::stoi throws on a pid,
// session or fd value that is not a number.
LauncherCall read_call(const std::filesystem::path& file) {
  std::ifstream in(file);
  LauncherCall call;
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "name") call.name = value;
    else if (key == "pid") call.pid = std::stoi(value);
    else if (key == "session") call.session = std::stoi(value);
    else if (key == "stream") call.streams.push_back(value);
    else if (key == "fd") call.descriptors.push_back(std::stoi(value));
    else if (key == "arg") call.args.push_back(value);
    else if (key == "env") {
      // An env value is itself "NAME=value" and is split at its first '=', so a value that
      // contains '=' keeps the rest intact.
      auto eq2 = value.find('=');
      call.env[value.substr(0, eq2)] = value.substr(eq2 + 1);
    }
  }
  return call;
}

}  // namespace

DesktopLaunchers::DesktopLaunchers(std::vector<FakeLauncher> launchers) {
  std::filesystem::create_directory(directory() / "records");
  // The directory is new, so the FIFO cannot already exist; any failure here stops the
  // construction.
  if (::mkfifo((directory() / "release").c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  for (const auto& launcher : launchers) {
    auto path = directory() / launcher.name;
    testsupport::write_file(path, script(directory(), launcher));
    // The fake is started by exec'ing the script, so the script needs the execute bit; owner_all
    // also leaves other users with no access.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
}

std::string DesktopLaunchers::path_variable(const std::string& rest) const {
  return rest.empty() ? directory().string() : directory().string() + ":" + rest;
}

std::vector<LauncherCall> DesktopLaunchers::calls() const {
  std::vector<LauncherCall> out;
  std::ifstream order(directory() / "order");
  // A pid listed in "order" whose record file is not there yet reads as an empty LauncherCall.
  for (std::string pid; std::getline(order, pid);) out.push_back(read_call(directory() / "records" / pid));
  return out;
}

std::vector<LauncherCall> DesktopLaunchers::wait_calls(size_t count, std::chrono::milliseconds timeout) const {
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    auto seen = calls();
    if (seen.size() >= count) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the launchers were not called " + std::to_string(count) + " times");
}

void DesktopLaunchers::release() const {
  // Opening blocks until the waiting launcher has the other end open.
  std::ofstream fifo(directory() / "release");
  fifo << "go\n";
}

}  // namespace fakes
