/*
 * Runs external programs with posix_spawnp in three ways: with this process's standard streams,
 * with standard output read into a SecretText, or with a SecretText written to standard input.
 * spawn turns a ChildStreams into dup2 file actions. Every run ends in wait_for, which reaps the
 * child and reduces its status to an exit code. The capturing and input runs close this process's
 * copies of the child's pipe ends right after spawning, and their end-of-file and EPIPE handling
 * depends on that order.
 */
#include "shell/components/updater/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "shell/os_error.hpp"
#include "shell/process/spawn.hpp"

extern char** environ;

namespace shell::updater {
namespace {

Result<process::Pipe> make_pipe() {
  auto pipe = process::make_pipe();
  if (!pipe) return fail(os_error_text(pipe.error()));
  return std::move(*pipe);
}

Result<process::UniqueFd> open_null() {
  auto null = process::open_null_device();
  if (!null) return fail(os_error_text(null.error()));
  return std::move(*null);
}

// The descriptors the child gets as its standard streams; -1 keeps this process's own.
struct ChildStreams {
  int in = -1, out = -1, err = -1;
};

// File actions run in the child before the program starts. Each wanted descriptor is duplicated
// onto 0, 1 or 2, then every descriptor from 3 up is closed, so pipe ends and other files open
// here do not reach the program. rc holds the first failing step's error number, which skips every
// later step.
Result<pid_t> spawn(const std::vector<std::string>& argv, ChildStreams streams) {
  process::FileActions actions;
  int rc = 0;
  const int wanted[3] = {streams.in, streams.out, streams.err};
  for (int target = 0; target < 3 && rc == 0; ++target)
    if (wanted[target] >= 0) rc = posix_spawn_file_actions_adddup2(&actions.value, wanted[target], target);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);

  process::SpawnAttributes attributes;
  std::vector<char*> args;
  // args points into argv's strings, which must stay alive until posix_spawnp returns. The
  // trailing null ends the list, and args[0] is the name searched for on PATH.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawnp(&pid, args[0], &actions.value, &attributes.value, args.data(), environ);
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

Result<ExitStatus> wait_for(pid_t pid) {
  int status = 0;
  // Retrying on EINTR keeps a signal that arrives during the wait from leaving the child unreaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  // A child ended by a signal has no exit code and reports -1.
  return ExitStatus{.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Writes everything; a reader that has gone gives EPIPE instead of ending the process by SIGPIPE.
int write_all(int fd, std::string_view data) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  // SIGPIPE is blocked only for this thread and only while writing; the old mask comes back at the
  // end.
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  int error = 0;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // The pending signal is consumed only when SIGPIPE was not already blocked before. If it was,
  // whatever is pending stays as the caller had it.
  if (error == EPIPE && !sigismember(&old, SIGPIPE)) {
    // Take the SIGPIPE this thread raised before the mask comes back.
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return error;
}

}  // namespace

Result<ExitStatus> run_inheriting(const std::vector<std::string>& argv) {
  auto pid = spawn(argv, {});
  if (!pid) return Err{pid.error()};
  return wait_for(*pid);
}

Result<ExitStatus> run_capturing(const std::vector<std::string>& argv, SecretText& output) {
  auto null = open_null();
  if (!null) return Err{null.error()};
  auto out = make_pipe();
  if (!out) return Err{out.error()};
  auto err = make_pipe();
  if (!err) return Err{err.error()};
  // Standard input is the null device, so a program that reads input gets end-of-file at once.
  auto pid = spawn(argv, {.in = null->get(), .out = out->write.get(), .err = err->write.get()});
  if (!pid) return Err{pid.error()};
  // Closing these copies leaves the child as the only writer, so read returns 0 once it exits;
  // without this the loop would never end.
  out->write.reset();
  err->write.reset();

  char buffer[4096];
  // Both pipes are watched together so a child that writes a lot to standard error cannot stall on
  // a full pipe. Standard error is read and dropped.
  pollfd fds[2] = {{out->read.get(), POLLIN, 0}, {err->read.get(), POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;  // the child is still waited for below
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // Zero is end-of-file and a negative count is a read error. Either way the entry becomes -1,
      // which poll ignores, and the loop ends once both streams are closed.
      if (n <= 0) {
        fds[i].fd = -1;
        --open_streams;
      } else if (i == 0) {
        output.append(std::string_view(buffer, static_cast<size_t>(n)));
      }
    }
  }
  explicit_bzero(buffer, sizeof buffer);  // nothing of the output stays behind on the stack
  return wait_for(*pid);
}

Result<ExitStatus> run_with_input(const std::vector<std::string>& argv, const SecretText& input) {
  auto null = open_null();
  if (!null) return Err{null.error()};
  auto in = make_pipe();
  if (!in) return Err{in.error()};
  auto pid = spawn(argv, {.in = in->read.get(), .out = null->get(), .err = null->get()});
  if (!pid) return Err{pid.error()};
  // The child now holds the only read end, so if it exits without reading, the write fails with
  // EPIPE instead of blocking on a full pipe.
  in->read.reset();
  const int error = write_all(in->write.get(), input.view());
  // Closing the write end gives the child end-of-file. This must come before wait_for, or a child
  // that reads until end of input would never exit.
  in->write.reset();
  auto status = wait_for(*pid);
  // A child that ended without reading its input (sudo that needs no password) has not failed
  // for that: its status tells.
  if (error != 0 && error != EPIPE) return fail(os_error_text(error));
  return status;
}

}  // namespace shell::updater
