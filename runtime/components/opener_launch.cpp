// Starting the desktop's URL launchers one after another and telling how each one ended.
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/components/opener.hpp"
#include "shell/os_error.hpp"
#include "shell/process/spawn.hpp"

extern char** environ;

namespace shell::opener {
namespace {

using namespace std::chrono_literals;

constexpr auto launcher_poll_interval = 10ms;
// Each started launcher gets one waiter thread that does nothing but reap it.
constexpr size_t waiter_stack_size = 64 * 1024;

// Shared by the starting thread and the launcher's waiter thread.
struct LauncherWatch {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;  // the waiter may take `pid` (-1: the launcher never started)
  pid_t pid = -1;
  bool ended = false;
  int wait_status = 0;
  int wait_error = 0;  // errno of a failed wait
};

void* waiter_body(void* arg) {
  std::shared_ptr<LauncherWatch> watch = std::move(*static_cast<std::shared_ptr<LauncherWatch>*>(arg));
  delete static_cast<std::shared_ptr<LauncherWatch>*>(arg);
  pid_t pid;
  {
    std::unique_lock lock(watch->mutex);
    watch->changed.wait(lock, [&] { return watch->started; });
    pid = watch->pid;
  }
  if (pid <= 0) return nullptr;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  {
    std::lock_guard lock(watch->mutex);
    watch->ended = true;
    if (r < 0)
      watch->wait_error = errno;
    else
      watch->wait_status = status;
  }
  watch->changed.notify_all();
  return nullptr;
}

// 0, or the error number of a thread that could not be made.
int start_waiter(const std::shared_ptr<LauncherWatch>& watch) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, waiter_stack_size);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* arg = new std::shared_ptr<LauncherWatch>(watch);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, waiter_body, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) delete arg;
  return rc;
}

// The launcher's pid, or the error number of a failed start.
Result<pid_t, int> spawn_launcher(const Launcher& launcher) {
  process::FileActions actions;
  int rc = 0;
  for (int fd : {0, 1, 2})
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions.value, fd, process::null_device, O_RDWR, 0);
  // Nothing else of ours reaches the browser, which may outlive us by far: not even a descriptor a
  // library left open without close-on-exec.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
  if (rc != 0) return Err{rc};

  // Away from our terminal and session, so closing the program leaves the desktop's handler be.
  process::SpawnAttributes attributes(POSIX_SPAWN_SETSID);

  std::vector<std::string> args{launcher.program};
  args.insert(args.end(), launcher.args.begin(), launcher.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::optional<process::ChildEnvironment> environment;
  if (!launcher.extra_env.empty()) environment.emplace(launcher.extra_env);
  pid_t pid;
  rc = posix_spawnp(&pid, launcher.program.c_str(), &actions.value, &attributes.value, argv.data(),
                    environment ? environment->envp() : environ);
  if (rc != 0) return Err{rc};
  return pid;
}

std::string describe_exit(const std::string& program, int status) {
  if (WIFEXITED(status)) return "`" + program + "` exited with exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "`" + program + "` was ended by signal " + std::to_string(WTERMSIG(status));
  return "`" + program + "` ended with wait status " + std::to_string(status);
}

enum class Outcome { Success, ExitFailure, StartFailure, WaitFailure };

Outcome try_launcher(const Launcher& launcher, std::chrono::milliseconds wait_limit, std::string& error) {
  auto watch = std::make_shared<LauncherWatch>();
  if (int rc = start_waiter(watch); rc != 0) {
    error = "could not start a waiter thread for `" + launcher.program + "`: " + os_error_text(rc);
    return Outcome::StartFailure;
  }
  auto spawned = spawn_launcher(launcher);
  {
    std::lock_guard lock(watch->mutex);
    watch->started = true;
    watch->pid = spawned ? *spawned : -1;
  }
  watch->changed.notify_all();
  if (!spawned) {
    error = "could not start `" + launcher.program + "`: " + os_error_text(spawned.error());
    return Outcome::StartFailure;
  }

  // A launcher still running after the wait has taken the target: it is left to its waiter.
  const auto deadline = std::chrono::steady_clock::now() + wait_limit;
  std::unique_lock lock(watch->mutex);
  while (!watch->ended) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Outcome::Success;  // still running: it has the target
    watch->changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(launcher_poll_interval, deadline - now));
  }
  if (watch->wait_error != 0) {
    error = "could not wait for `" + launcher.program + "`: " + os_error_text(watch->wait_error);
    return Outcome::WaitFailure;
  }
  if (WIFEXITED(watch->wait_status) && WEXITSTATUS(watch->wait_status) == 0) return Outcome::Success;
  error = describe_exit(launcher.program, watch->wait_status);
  return Outcome::ExitFailure;
}

}  // namespace

Result<void> open_with(const std::vector<Launcher>& list, std::chrono::milliseconds wait_limit) {
  std::optional<std::string> first_exit_failure;
  std::string latest_start_failure = "no launcher to open it with";
  for (const auto& launcher : list) {
    std::string error;
    switch (try_launcher(launcher, wait_limit, error)) {
      case Outcome::Success:
        return {};
      case Outcome::WaitFailure:
        return fail(error);
      case Outcome::ExitFailure:
        if (!first_exit_failure) first_exit_failure = error;
        break;
      case Outcome::StartFailure:
        latest_start_failure = error;
        break;
    }
  }
  return fail(first_exit_failure ? *first_exit_failure : latest_start_failure);
}

}  // namespace shell::opener
