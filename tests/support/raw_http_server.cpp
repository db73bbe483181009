/*
 * A loopback TCP server that answers each accepted connection with a canned byte string, in order,
 * without parsing HTTP. answer_with sets the list and restarts the count; connection n (from zero)
 * gets answers[n] after its request head has been read, then its write side is shut and it is
 * closed, while connections past the list are closed unanswered. One thread accepts in serve();
 * the destructor shuts the listener so accept fails and the thread ends.
 */
#include "support/raw_http_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace testsupport {

namespace {

// A request head longer than this is not waited for to its end.
constexpr std::size_t max_request_head = 64 * 1024;
// A client that sends nothing for this long is not waited for.
constexpr int request_wait_ms = 10'000;

// The head is discarded; reading it only makes the answer follow the request. It stops at a blank
// line, 64 KiB, 10s of silence, end of file or an error.
void read_request_head(int connection) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < max_request_head) {
        pollfd ready{connection, POLLIN, 0};
        if (poll(&ready, 1, request_wait_ms) <= 0) return;
        const ssize_t n = read(connection, buffer, sizeof buffer);
        if (n <= 0) return;
        head.append(buffer, static_cast<std::size_t>(n));
        // No request line (a TLS handshake, say) will never end in a blank line: answer at once.
        if (head[0] < 'A' || head[0] > 'Z') return;
    }
}

// MSG_NOSIGNAL turns a client that hung up into EPIPE instead of a SIGPIPE that would end the
// test; partial sends continue, errors stop silently.
void write_all(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

struct RawHttpServerState {
    int listener = -1;
    std::uint16_t port = 0;
    std::thread thread;

    mutable std::mutex mutex;
    std::vector<std::string> answers;
    std::size_t accepted = 0;

    void serve() {
        for (;;) {
            const int connection = accept(listener, nullptr, nullptr);
            if (connection < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // the listener was shut down
            }
            std::string answer;
            bool answered = false;
            {
                std::lock_guard lock(mutex);
                // Counted even when unanswered, so with two answers a third connection is closed
                // at once and connections() reports 3.
                if (accepted < answers.size()) {
                    answer = answers[accepted];
                    answered = true;
                }
                ++accepted;
            }
            if (answered) {
                read_request_head(connection);
                write_all(connection, answer);
                // Sends end of file first, so a client reading to the end sees the whole answer
                // before the close.
                shutdown(connection, SHUT_WR);
            }
            close(connection);
        }
    }
};

RawHttpServer::RawHttpServer(std::uint16_t port) : state_(std::make_unique<RawHttpServerState>()) {
    auto& s = *state_;
    s.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.listener < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int on = 1;
    setsockopt(s.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname below reads the real one back into s.port.
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s.listener, 16) != 0 ||
        getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // errno is saved before close can change it.
        const std::string error = std::strerror(errno);
        close(s.listener);
        throw std::runtime_error("raw HTTP server cannot listen: " + error);
    }
    s.port = ntohs(address.sin_port);
    // The reference stays valid because the state is heap-owned by state_ until the destructor has
    // joined.
    s.thread = std::thread([&s] { s.serve(); });
}

RawHttpServer::~RawHttpServer() {
    shutdown(state_->listener, SHUT_RDWR);
    state_->thread.join();
    close(state_->listener);
}

std::uint16_t RawHttpServer::port() const { return state_->port; }

std::string RawHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + path;
}

void RawHttpServer::answer_with(std::vector<std::string> answers) {
    std::lock_guard lock(state_->mutex);
    // Resetting the count makes the next connection get answers[0].
    state_->answers = std::move(answers);
    state_->accepted = 0;
}

std::size_t RawHttpServer::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

}  // namespace testsupport
