#pragma once

#include "support/test_ca.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// Header fields in the order they came, names as sent.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of a header field, looked up without regard to case.
std::optional<std::string> header_value(const Headers& headers, std::string_view name);

// What the request log keeps of a request. `path` and `query` are as sent (still percent-encoded);
// `query` is empty when there was none.
struct LoggedRequest {
    std::string method;
    std::string path;
    std::string query;
    Headers headers;

    std::optional<std::string> header(std::string_view name) const { return header_value(headers, name); }
};

struct HttpRequest : LoggedRequest {
    std::string body;
};

struct HttpResponse {
    unsigned status = 200;
    Headers headers;  // give Content-Type here when there is a body
    std::string body;
    // Set: the headers announce the whole body, but the connection is closed after this many
    // bytes of it, as when a transfer breaks off.
    std::optional<std::size_t> cut_off_after{};
};

// Runs on the server's thread.
using RouteHandler = std::function<HttpResponse(const HttpRequest&)>;

struct FixtureServerOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;           // 0: any free port
    std::optional<TlsFiles> tls{};    // HTTPS when set, plain HTTP otherwise
    std::filesystem::path static_dir{}; // GET/HEAD serve files from here when set
};

struct FixtureServerState;

// An HTTP(S) server for fixture pages on its own thread and GMainContext, so a test whose main
// thread runs GTK is not disturbed by it.
//
// Built in: `POST /report/<name>` queues the body under <name> (answer 204, open to any origin);
// the test takes reports with wait_report()/take_reports(). Routes added with route() match by
// path prefix, the longest prefix first; then come static files; anything else is 404.
// Every request is logged.
class FixtureServer {
public:
    explicit FixtureServer(FixtureServerOptions options = {});
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    std::uint16_t port() const;
    // "http(s)://address:port", without a trailing slash.
    std::string base_url() const;

    void route(std::string path_prefix, RouteHandler handler);

    // The oldest report of that name not yet taken, waiting for one to arrive if there is none.
    // nullopt after `timeout`, which is only a safety net against a hung test.
    std::optional<std::string> wait_report(const std::string& name, std::chrono::milliseconds timeout = 60s);
    // All reports of that name not yet taken, oldest first.
    std::vector<std::string> take_reports(const std::string& name);

    std::vector<LoggedRequest> requests() const;
    // The first logged request for exactly `path`, waiting for it if it has not come yet.
    std::optional<LoggedRequest> wait_request(std::string_view path, std::chrono::milliseconds timeout = 60s);

private:
    std::unique_ptr<FixtureServerState> state_;
};

}  // namespace testsupport
