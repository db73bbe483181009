#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct RawHttpServerState;

// A plain HTTP server on 127.0.0.1 that answers with bytes given verbatim, however malformed: the
// n-th connection since answer_with() reads one request head and gets the n-th answer, then is
// closed; connections beyond the answers are closed unanswered. Runs on a thread of its own and
// needs nothing but the socket interface.
class RawHttpServer {
public:
    explicit RawHttpServer(std::uint16_t port = 0);  // 0: any free port
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;

    void answer_with(std::vector<std::string> answers);
    // Connections accepted since the last answer_with().
    std::size_t connections() const;

private:
    std::unique_ptr<RawHttpServerState> state_;
};

}  // namespace testsupport
