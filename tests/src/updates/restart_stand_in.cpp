// Stands in for the program a restart starts: writes its arguments (without its own name), each
// followed by a NUL byte, to the file RESTART_RECORD names, and the descriptors it was started
// with, one "<number> <what it is>" line each, to that name with ".fds" added; then exits.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Every open descriptor but the one the listing itself reads through.
std::string open_descriptors() {
  std::string out;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return "cannot list /proc/self/fd\n";
  const std::string own = std::to_string(dirfd(dir));
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == own) continue;
    char target[PATH_MAX] = {};
    const ssize_t n = readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
    out += name + " " + (n > 0 ? std::string(target, static_cast<size_t>(n)) : "?") + "\n";
  }
  closedir(dir);
  return out;
}

// Appears whole or not at all.
bool write_whole(const std::string& path, const std::string& bytes) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary);
    out << bytes;
    if (!out) return false;
  }
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string descriptors = open_descriptors();
  const char* record = std::getenv("RESTART_RECORD");
  if (!record) return 2;
  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += std::string(argv[i]) + '\0';
  // The descriptors first: a test that sees the record finds them too.
  if (!write_whole(std::string(record) + ".fds", descriptors)) return 3;
  return write_whole(record, arguments) ? 0 : 3;
}
