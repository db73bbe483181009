#include "restart.hpp"

#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/log.hpp"

extern char** environ;

namespace shell {
namespace {

constexpr std::string_view log_target = "shell::app";

std::string os_message(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

// The new process inherits the environment, working directory and standard streams. Signal
// dispositions and the mask start afresh: this thread may be a worker with every signal blocked,
// and the program ignores SIGPIPE.
int start_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc;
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
    if (int rc = start_detached(program, args); rc != 0) log::error(log_target, "failed to restart app: " + os_message(rc));
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may sit in blocking calls with no time limit; end without joining them.
  _exit(0);
}

}  // namespace shell
