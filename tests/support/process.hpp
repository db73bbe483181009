#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// A complete environment for a child, name to value.
using Environment = std::map<std::string, std::string>;

// This process's environment with `overrides` laid over it.
Environment inherited_environment(const Environment& overrides = {});

// How a child ended: an exit code, or the signal that killed it.
struct ExitStatus {
    int code = 0;
    int signal = 0;  // 0 when the child exited normally

    bool exited_with(int expected) const { return signal == 0 && code == expected; }
    bool killed_by(int expected) const { return signal == expected; }
    bool operator==(const ExitStatus&) const = default;
};
std::string describe(const ExitStatus& status);
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

// A child process with stdin on /dev/null and stdout/stderr captured into buffers. The child leads
// its own process group, starts with default signal dispositions (SIGPIPE included) and an empty
// signal mask; kill() and the destructor signal the whole group, so helpers it started die too.
class Process {
public:
    explicit Process(std::vector<std::string> argv, Environment environment = inherited_environment());
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    const std::vector<std::string>& argv() const { return argv_; }

    // The exit status once the child has ended, nullopt if it is still running after `timeout`.
    // After it returns a status, everything the child itself wrote is in the buffers.
    std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout = 60s);

    // True once `needle` has appeared; false on timeout or when the stream closed without it.
    bool wait_for_stdout(std::string_view needle, std::chrono::milliseconds timeout = 60s);
    bool wait_for_stderr(std::string_view needle, std::chrono::milliseconds timeout = 60s);

    std::string stdout_text() const;
    std::string stderr_text() const;

    // Sends `signal` to the child's process group.
    void kill(int signal = SIGKILL);

private:
    struct Stream {
        int fd = -1;
        std::string text;
        bool closed = false;
    };

    void read_output();
    void drain(Stream& stream);  // requires output_mutex_
    bool wait_for_text(const Stream& stream, std::string_view needle, std::chrono::milliseconds timeout);
    bool output_closed() const { return out_.closed && err_.closed; }

    std::vector<std::string> argv_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stop_fd_ = -1;
    std::optional<ExitStatus> status_;
    std::mutex wait_mutex_;

    mutable std::mutex output_mutex_;
    std::condition_variable output_changed_;
    Stream out_;
    Stream err_;
    std::thread reader_;
};

}  // namespace testsupport
