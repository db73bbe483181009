#include "agent_bridge/start_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace ostrel {
namespace {

// Close-on-exec pipes: another child started later must not hold this one's ends open.
Result<std::pair<UniqueFd, UniqueFd>, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Err{errno};
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : spec.extra_env)
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') replaced = true;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [name, value] : spec.extra_env) out.push_back(name + "=" + value);
  return out;
}

// Owners for the spawn attribute records.
struct FileActions {
  posix_spawn_file_actions_t value;
  FileActions() { posix_spawn_file_actions_init(&value); }
  ~FileActions() { posix_spawn_file_actions_destroy(&value); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};
struct SpawnAttributes {
  posix_spawnattr_t value;
  SpawnAttributes() { posix_spawnattr_init(&value); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

}  // namespace

Result<StartedProcess, int> start_process(const ProcessSpec& spec) {
  auto in = make_pipe();
  if (!in) return Err{in.error()};
  auto out = make_pipe();
  if (!out) return Err{out.error()};
  auto err = make_pipe();
  if (!err) return Err{err.error()};

  FileActions actions;
  int rc = posix_spawn_file_actions_adddup2(&actions.value, in->first.get(), 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.value, out->second.get(), 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.value, err->second.get(), 2);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
  if (rc == 0 && spec.working_dir)
    rc = posix_spawn_file_actions_addchdir_np(&actions.value, spec.working_dir->c_str());
  if (rc != 0) return Err{rc};

  // The program ignores SIGPIPE, and an ignored signal survives exec; pool threads block every
  // signal, and a mask survives exec too. The child gets neither.
  SpawnAttributes attributes;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes.value, &all);
  posix_spawnattr_setsigmask(&attributes.value, &none);
  posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string program = spec.program.string();
  std::vector<char*> argv{program.data(), nullptr};
  std::vector<std::string> env = child_environment(spec);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid;
  rc = posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value, argv.data(), envp.data());
  if (rc != 0) return Err{rc};

  // Requests go out with a time limit, so the parent's end of the child's input must not block.
  int flags = ::fcntl(in->second.get(), F_GETFL);
  if (flags >= 0) ::fcntl(in->second.get(), F_SETFL, flags | O_NONBLOCK);
  return StartedProcess{
      .child = Child(pid),
      .input = std::move(in->second),
      .output = std::move(out->first),
      .errors = std::move(err->first),
  };
}

}  // namespace ostrel
