#include "restart.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/log.hpp"
#include "shell/os_error.hpp"
#include "shell/process/spawn.hpp"

extern char** environ;

namespace shell {
namespace {

// The new process inherits the environment, working directory and standard streams, and nothing
// else: no other descriptor of this process (opened by us, a library or whoever started us)
// outlives it in the new one. Signals start afresh (see SpawnAttributes).
int start_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  process::FileActions actions;
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3); rc != 0) return rc;
  process::SpawnAttributes attributes;
  pid_t pid;
  return posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value, argv.data(), environ);
}

}  // namespace

void restart_process(const Env& env) {
  std::string program;
  if (env.appimage)
    program = *env.appimage;
  else if (env.starting_executable)
    program = env.starting_executable->string();
  if (!program.empty()) {
    std::vector<std::string> args;
    if (!env.args.empty()) args.assign(env.args.begin() + 1, env.args.end());
    if (int rc = start_detached(program, args); rc != 0)
      log::error(app_log_target, "failed to restart app: " + os_error_text(rc));
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may sit in blocking calls with no time limit; end without joining them.
  _exit(0);
}

}  // namespace shell
