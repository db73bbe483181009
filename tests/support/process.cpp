/*
 * Starts a child with posix_spawnp in a process group of its own, stdin on /dev/null and
 * stdout/stderr on pipes, then runs a reader thread that polls the pipes and appends what arrives
 * to per-stream buffers under output_mutex_, notifying output_changed_ so wait_for_text can wake.
 * wait_exit polls a pidfd for the child's end, reaps it with waitpid, caches status_ and drains
 * the pipes. The destructor kills the group, waits, gives helpers up to 10s to close inherited
 * pipe ends, then signals stop_fd_ so the reader thread returns before any descriptor is closed. A
 * process-wide set of live group ids lets an atexit handler kill groups whose Process was never
 * destroyed.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsupport {
namespace {

// errno is read when this is called, so it must be built before any other call that may change
// errno, as the constructor does before its kill and waitpid.
std::runtime_error system_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// The process groups of the Processes alive now. A test process that ends through exit() (as
// Xlib's default error handler or a fatal library check does) destroys no Process, so its groups
// are ended at exit: a program left running would keep its desktop's bus name and windows, and
// every later test on that desktop would meet it.
struct LiveGroups {
    std::mutex mutex;
    std::set<pid_t> groups;
};

// The lambda runs once, on first use from remember_group, so the atexit handler is registered
// before any group is recorded.
LiveGroups& live_groups() {
    static LiveGroups* live = [] {
        std::atexit([] {
            std::lock_guard lock(live_groups().mutex);
            // A negative pid addresses a whole group; the recorded pid is the group id because the
            // child was spawned with setpgroup 0.
            for (pid_t group : live_groups().groups) ::kill(-group, SIGKILL);
        });
        return new LiveGroups;  // never destroyed: the handler above may run after static destructors
    }();
    return *live;
}

void remember_group(pid_t group) {
    std::lock_guard lock(live_groups().mutex);
    live_groups().groups.insert(group);
}

void forget_group(pid_t group) {
    std::lock_guard lock(live_groups().mutex);
    live_groups().groups.erase(group);
}

// Only for error text, e.g. {"ip", "netns", "list"} becomes "ip netns list".
std::string joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv) text += (text.empty() ? "" : " ") + arg;
    return text;
}

// Owns the attributes and file actions of one posix_spawn call.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;

    SpawnSetup(int out_fd, int err_fd) {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);

        // Ignored signals survive exec; a test that ignores SIGPIPE must not pass that on.
        sigset_t defaults;
        sigemptyset(&defaults);
        // SIGKILL and SIGSTOP are left out since their disposition cannot be changed anyway.
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
        sigset_t empty;
        sigemptyset(&empty);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        // Without an empty mask the child would inherit whatever signals the spawning thread had
        // blocked.
        posix_spawnattr_setsigmask(&attr, &empty);
        // Group 0 makes the child the leader of a new group whose id equals its pid, which is why
        // pid_ serves as the group id everywhere.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // The pipe ends carry O_CLOEXEC, but the dup2 copies on 1 and 2 do not, so only these
        // survive exec.
        posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

// Entries without '=' are skipped; if a name appears twice, emplace keeps the first. Overrides
// replace or add, e.g. {"HOME", "/x"} wins over the inherited HOME.
Environment inherited_environment(const Environment& overrides) {
    Environment environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        auto eq = text.find('=');
        if (eq != std::string_view::npos)
            environment.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    for (const auto& [name, value] : overrides) environment[name] = value;
    return environment;
}

std::string describe(const ExitStatus& status) {
    // A nonzero signal takes precedence: {code 0, signal 9} reads "killed by signal 9 (...)",
    // {code 3, signal 0} reads "exit code 3".
    if (status.signal != 0) return std::string("killed by signal ") + std::to_string(status.signal) + " (" + strsignal(status.signal) + ")";
    return "exit code " + std::to_string(status.code);
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) { return out << describe(status); }

Process::Process(std::vector<std::string> argv, Environment environment) : argv_(std::move(argv)) {
    if (argv_.empty()) throw std::invalid_argument("Process: empty argv");

    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps children that other threads spawn meanwhile from inheriting these ends,
    // which would delay end of file on the read side.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) throw system_error("pipe2");
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        throw system_error("pipe2");
    }

    // args point into argv_, which outlives the call; env points into env_entries, alive until the
    // spawn returns.
    std::vector<char*> args;
    for (auto& arg : argv_) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<std::string> env_entries;
    for (const auto& [name, value] : environment) env_entries.push_back(name + "=" + value);
    std::vector<char*> env;
    for (auto& entry : env_entries) env.push_back(entry.data());
    env.push_back(nullptr);

    int spawn_error;
    {
        SpawnSetup setup(out_pipe[1], err_pipe[1]);
        spawn_error = posix_spawnp(&pid_, args[0], &setup.actions, &setup.attr, args.data(), env.data());
    }
    // With the parent's write ends closed, end of file on the read ends depends only on the child
    // and its helpers.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawn_error != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        throw std::runtime_error("cannot start " + joined(argv_) + ": " + std::strerror(spawn_error));
    }

    out_.fd = out_pipe[0];
    err_.fd = err_pipe[0];
    // Non-blocking reads let drain empty a pipe until EAGAIN without ever blocking under the lock.
    fcntl(out_.fd, F_SETFL, O_NONBLOCK);
    fcntl(err_.fd, F_SETFL, O_NONBLOCK);
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));  // glibc 2.36 declares it without C linkage
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    // The child is killed and reaped here since no Process will exist to do it; the reader thread
    // has not started yet.
    if (pidfd_ < 0 || stop_fd_ < 0) {
        auto error = system_error("pidfd_open/eventfd");
        ::kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw error;
    }
    // The thread captures this, so a Process must stay where it is; copying is deleted.
    reader_ = std::thread([this] { read_output(); });
    remember_group(pid_);
}

Process::~Process() {
    // The group may outlive the direct child (helpers it started), so it is signalled regardless.
    ::kill(-pid_, SIGKILL);
    forget_group(pid_);
    // If the child is still unreaped after 10s, status_ stays empty and destruction goes on.
    wait_exit(10s);
    {
        // Helpers that inherited the pipes close them when they die; give them a moment to do so.
        std::unique_lock lock(output_mutex_);
        output_changed_.wait_for(lock, 10s, [this] { return output_closed(); });
    }
    uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    reader_.join();
    // Closed only after join, so the reader never polls a closed or reused descriptor.
    for (int fd : {out_.fd, err_.fd, pidfd_, stop_fd_}) close(fd);
}

void Process::kill(int signal) { ::kill(-pid_, signal); }

std::optional<ExitStatus> Process::wait_exit(std::chrono::milliseconds timeout) {
    // Serialises callers so only one calls waitpid; later calls return the cached status.
    std::lock_guard wait_lock(wait_mutex_);
    if (status_) return status_;

    pollfd exited{pidfd_, POLLIN, 0};
    int ready;
    // An interrupted poll is retried with the full timeout again, e.g. 60s is passed as 60000 ms
    // each time.
    do ready = poll(&exited, 1, static_cast<int>(timeout.count()));
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;

    int raw;
    // The pidfd reported the exit, so this blocking waitpid returns at once.
    if (waitpid(pid_, &raw, 0) != pid_) throw system_error("waitpid");
    // exit(3) gives {3, 0}; death by SIGKILL gives {0, 9}.
    status_ = WIFSIGNALED(raw) ? ExitStatus{0, WTERMSIG(raw)} : ExitStatus{WEXITSTATUS(raw), 0};

    // All the child wrote is in the pipes by now; take it before anyone reads the buffers.
    std::lock_guard output_lock(output_mutex_);
    drain(out_);
    drain(err_);
    output_changed_.notify_all();
    return status_;
}

// Reads until EAGAIN (pipe empty for now) or 0 (every writer closed); EINTR retries, and any other
// error marks the stream closed so read_output stops polling it.
void Process::drain(Stream& stream) {
    if (stream.closed) return;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(stream.fd, buffer, sizeof buffer);
        if (n > 0) {
            stream.text.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            stream.closed = true;
            return;
        } else if (errno != EINTR) {
            if (errno != EAGAIN) stream.closed = true;
            return;
        }
    }
}

void Process::read_output() {
    for (;;) {
        // A closed stream is passed as -1, which poll ignores.
        pollfd fds[3] = {
            {out_.closed ? -1 : out_.fd, POLLIN, 0},
            {err_.closed ? -1 : err_.fd, POLLIN, 0},
            {stop_fd_, POLLIN, 0},
        };
        if (poll(fds, 3, -1) < 0 && errno != EINTR) return;
        // The stop request is checked before any pending data, so the destructor's join is not
        // delayed by output.
        if (fds[2].revents) return;
        std::lock_guard lock(output_mutex_);
        if (fds[0].revents) drain(out_);
        if (fds[1].revents) drain(err_);
        output_changed_.notify_all();
        if (output_closed()) return;
    }
}

bool Process::wait_for_text(const Stream& stream, std::string_view needle, std::chrono::milliseconds timeout) {
    std::unique_lock lock(output_mutex_);
    // The whole buffer is searched each time, so a needle split across two reads is still found;
    // closing ends the wait early.
    output_changed_.wait_for(lock, timeout, [&] { return stream.text.find(needle) != std::string::npos || stream.closed; });
    // Decided by the text alone: a timeout or a close without the needle gives false.
    return stream.text.find(needle) != std::string::npos;
}

bool Process::wait_for_stdout(std::string_view needle, std::chrono::milliseconds timeout) {
    return wait_for_text(out_, needle, timeout);
}

bool Process::wait_for_stderr(std::string_view needle, std::chrono::milliseconds timeout) {
    return wait_for_text(err_, needle, timeout);
}

std::string Process::stdout_text() const {
    // Returns a copy under the lock, so callers never see a buffer mid-append.
    std::lock_guard lock(output_mutex_);
    return out_.text;
}

std::string Process::stderr_text() const {
    std::lock_guard lock(output_mutex_);
    return err_.text;
}

}  // namespace testsupport
