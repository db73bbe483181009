// A stand-in for a desktop tool (a URL launcher such as xdg-open, or update-desktop-database),
// started through a one-line script named like the real tool:
//   url_launcher <directory> <name> <exit status | "run"> <the tool's own arguments...>
// It records how it was started, down to every descriptor it was given, in
// <directory>/records/<pid> (written whole, then renamed) and appends its pid to
// <directory>/order; then it exits with the status, or with "run" waits until the test writes to
// the FIFO <directory>/release. Compiled, so that it ends well inside the opener's wait even on a
// busy machine.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// The descriptors open in this process, but for the one that lists them.
std::set<int> open_descriptors() {
  std::set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return fds;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(dir)) fds.insert(fd);
  }
  ::closedir(dir);
  return fds;
}

std::string link_target(const std::string& path) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, size_t(n));
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 64;
  const std::set<int> inherited = open_descriptors();
  const std::string dir = argv[1], name = argv[2], behaviour = argv[3];
  const std::string pid = std::to_string(::getpid());

  std::string record = "name=" + name + "\npid=" + pid + "\nsession=" + std::to_string(::getsid(0)) + "\n";
  for (int fd = 0; fd < 3; ++fd) record += "stream=" + link_target("/proc/self/fd/" + std::to_string(fd)) + "\n";
  for (int fd : inherited) record += "fd=" + std::to_string(fd) + "\n";
  for (const char* variable : {"SHELL_OPEN_TARGET", "WSLENV", "FAKE_LAUNCHER_MARK"}) {
    const char* value = std::getenv(variable);
    record += std::string("env=") + variable + "=" + (value ? value : "") + "\n";
  }
  for (int i = 4; i < argc; ++i) record += std::string("arg=") + argv[i] + "\n";

  const std::string file = dir + "/records/" + pid;
  int fd = ::open((file + ".tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || !write_all(fd, record) || ::close(fd) != 0) return 70;
  if (::rename((file + ".tmp").c_str(), file.c_str()) != 0) return 70;
  int order = ::open((dir + "/order").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (order < 0 || !write_all(order, pid + "\n") || ::close(order) != 0) return 70;

  if (behaviour == "run") {
    int release = ::open((dir + "/release").c_str(), O_RDONLY | O_CLOEXEC);
    char c;
    if (release >= 0) (void)::read(release, &c, 1);
    return 0;
  }
  return std::atoi(behaviour.c_str());
}
