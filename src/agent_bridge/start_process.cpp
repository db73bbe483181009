#include "agent_bridge/start_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel {

namespace process = shell::process;

Result<StartedProcess, int> start_process(const ProcessSpec& spec) {
  auto in = process::make_pipe();
  if (!in) return Err{in.error()};
  auto out = process::make_pipe();
  if (!out) return Err{out.error()};
  auto err = process::make_pipe();
  if (!err) return Err{err.error()};

  process::FileActions actions;
  int rc = posix_spawn_file_actions_adddup2(&actions.value, in->read.get(), 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.value, out->write.get(), 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.value, err->write.get(), 2);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
  if (rc == 0 && spec.working_dir)
    rc = posix_spawn_file_actions_addchdir_np(&actions.value, spec.working_dir->c_str());
  if (rc != 0) return Err{rc};

  // A group of its own, which everything it starts joins unless it leaves on purpose: a stop then
  // reaches a wrapper's agent or a launcher's child too.
  process::SpawnAttributes attributes(POSIX_SPAWN_SETPGROUP);
  rc = posix_spawnattr_setpgroup(&attributes.value, 0);
  if (rc != 0) return Err{rc};

  std::string program = spec.program.string();
  std::vector<char*> argv{program.data(), nullptr};
  process::ChildEnvironment environment(spec.extra_env);

  pid_t pid;
  rc = posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value, argv.data(), environment.envp());
  if (rc != 0) return Err{rc};

  // Requests go out with a time limit, so the parent's end of the child's input must not block.
  int flags = ::fcntl(in->write.get(), F_GETFL);
  if (flags >= 0) ::fcntl(in->write.get(), F_SETFL, flags | O_NONBLOCK);
  return StartedProcess{
      .child = Child(pid),
      .input = std::move(in->write),
      .output = std::move(out->read),
      .errors = std::move(err->read),
  };
}

}  // namespace ostrel
