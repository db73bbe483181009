/*
 * Helpers for starting children with posix_spawn: pipes and the null device opened close-on-exec,
 * attributes that reset signals, and an environment merged from the parent's and extra variables.
 */
#include "shell/process/spawn.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string_view>

extern char** environ;

namespace shell::process {

Result<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Err{errno};
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<UniqueFd, int> open_null_device() {
  int fd = ::open(null_device, O_RDWR | O_CLOEXEC);
  if (fd < 0) return Err{errno};
  return UniqueFd(fd);
}

SpawnAttributes::SpawnAttributes(short extra_flags) {
  posix_spawnattr_init(&value);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // In the child, every signal returns to its default action and none is blocked, whatever the
  // parent had set.
  posix_spawnattr_setsigdefault(&value, &all);
  posix_spawnattr_setsigmask(&value, &none);
  posix_spawnattr_setflags(&value, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extra_flags));
}

ChildEnvironment::ChildEnvironment(const EnvironmentVariables& extra) {
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : extra)
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') replaced = true;
    if (!replaced) entries_.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) entries_.push_back(name + "=" + value);
  pointers_.reserve(entries_.size() + 1);
  // pointers_ points into the strings held by entries_, so entries_ must not change after this.
  // The trailing null ends the array.
  for (auto& e : entries_) pointers_.push_back(e.data());
  pointers_.push_back(nullptr);
}

}  // namespace shell::process
