#pragma once
// The pieces every child process is started from: close-on-exec pipes, the null device, owners
// for the spawn records, and the environment it inherits.
#include <spawn.h>

#include <string>
#include <utility>
#include <vector>

#include <result.hpp>

#include "shell/process/unique_fd.hpp"

namespace shell::process {

inline constexpr const char* null_device = "/dev/null";

struct Pipe {
  UniqueFd read, write;
};

// Close-on-exec, so that another child started later does not hold this one's ends open. The
// error is the system's error number.
Result<Pipe, int> make_pipe();

// The null device open for reading and writing, close-on-exec.
Result<UniqueFd, int> open_null_device();

struct FileActions {
  posix_spawn_file_actions_t value;
  FileActions() { posix_spawn_file_actions_init(&value); }
  ~FileActions() { posix_spawn_file_actions_destroy(&value); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

// Every signal at its default disposition and none blocked in the child: the program ignores
// SIGPIPE and its worker threads block signals, and both would otherwise survive exec.
// `extra_flags` adds to that (POSIX_SPAWN_SETSID, say).
struct SpawnAttributes {
  posix_spawnattr_t value;
  explicit SpawnAttributes(short extra_flags = 0);
  ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

using EnvironmentVariables = std::vector<std::pair<std::string, std::string>>;

// This process's environment with `extra` added, replacing variables of the same name.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(const EnvironmentVariables& extra);
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;
  // For posix_spawn: valid while this lives.
  char** envp() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace shell::process
