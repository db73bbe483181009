/*
 * Runs a libsoup HTTP(S) server on its own thread and GMainContext, turns each soup message into
 * an HttpRequest, logs it, and answers it in this order: the built-in report endpoint, the longest
 * matching prefix route, a static file, then 404. The constructor starts the thread and blocks on
 * a promise until the server listens or setup throws. The destructor queues a quit on the server's
 * context and joins the thread. FixtureServerState is shared by both threads: its mutex guards
 * routes, reports and log, and its condition variable wakes wait_report and wait_request whenever
 * a report or a request is recorded.
 */
#include "support/fixture_server.hpp"

#include "support/glib_ptr.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <strings.h>
#include <thread>

namespace testsupport {

// Heap-held by FixtureServer, so the address handed to soup and to the thread stays fixed for the
// server's whole life.
struct FixtureServerState {
    FixtureServerOptions options;
    // Written on the server thread before the started promise is fulfilled and read only
    // afterwards through port(), so the promise/future handoff orders the write before any read.
    std::uint16_t port = 0;

    GlibPtr<GMainContext, g_main_context_unref> context{g_main_context_new()};
    // The loop belongs to the state's own context, so the destructor can quit it by attaching a
    // source to that context.
    GlibPtr<GMainLoop, g_main_loop_unref> loop{g_main_loop_new(context.get(), FALSE)};
    std::thread thread;

    // Guards routes, reports and log; mutable so const requests() can lock it.
    mutable std::mutex mutex;
    // Notified after each queued report and each logged request; waiters recheck their predicate,
    // so a spurious or unrelated wakeup is harmless.
    std::condition_variable changed;
    // Kept in registration order; on equal prefix length the earlier registration wins because
    // respond only replaces on a strictly longer prefix.
    std::vector<std::pair<std::string, RouteHandler>> routes;
    // Keyed by the percent-decoded report name; wait_report and take_reports also create an empty
    // queue for a name they look up.
    std::map<std::string, std::deque<std::string>> reports;
    // Every request in arrival order, without bodies.
    std::vector<LoggedRequest> log;
};

namespace {

constexpr std::string_view report_prefix = "/report/";

std::string content_type_for(const std::filesystem::path& file) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".wasm", "application/wasm"},
        {".webmanifest", "application/manifest+json"},
    };
    // Only the last extension counts and the match is case-sensitive: "a.tar.gz" gives ".gz" and
    // "PAGE.HTML" gives ".HTML", and both fall back to application/octet-stream, as does a file
    // with no extension.
    auto found = types.find(file.extension().string());
    return found == types.end() ? "application/octet-stream" : found->second;
}

HttpResponse text_response(unsigned status, std::string text) {
    return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text)};
}

std::optional<std::string> percent_decoded(std::string_view text) {
    // The start and end pointers let the string_view be decoded without a terminating NUL; GLib
    // returns NULL for an escaped NUL ("%00"), which becomes nullopt.
    GCharPtr decoded(g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr));
    if (!decoded) return std::nullopt;
    return std::string(decoded.get());
}

// Maps a request path onto a file below `root`. libsoup already resolves dot segments (encoded
// ones too); refusing ".." here keeps that from being the only guard.
std::optional<std::filesystem::path> static_file(const std::filesystem::path& root, std::string_view request_path) {
    auto decoded = percent_decoded(request_path);
    if (!decoded || decoded->empty() || decoded->front() != '/') return std::nullopt;
    // relative_path() drops the leading "/", because appending an absolute path to root with
    // operator/ would replace root entirely.
    std::filesystem::path relative = std::filesystem::path(*decoded).relative_path();
    // Any ".." component refuses the path, e.g. "/a/../b" gives nullopt rather than root/b.
    for (const auto& part : relative)
        if (part == "..") return std::nullopt;
    std::filesystem::path file = root / relative;
    // "/docs/" and "/docs" (when docs is a directory) both become root/docs/index.html.
    if (decoded->back() == '/' || std::filesystem::is_directory(file)) file /= "index.html";
    // Missing files and directories without index.html give nullopt, which serve_static turns into
    // 404.
    if (!std::filesystem::is_regular_file(file)) return std::nullopt;
    return file;
}

HttpResponse serve_report(FixtureServerState& state, const HttpRequest& request) {
    Headers cors = {{"Access-Control-Allow-Origin", "*"}};
    // A CORS preflight echoes the headers the page asked to send, or "*" when it named none, so a
    // cross-origin fetch may POST its report.
    if (request.method == "OPTIONS") {
        cors.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
        cors.emplace_back("Access-Control-Allow-Headers", request.header("Access-Control-Request-Headers").value_or("*"));
        return {204, cors, {}};
    }
    if (request.method != "POST") return text_response(405, "reports are POSTed");
    // "/report/first" yields the name "first"; "/report/" leaves an empty name and gets 400.
    auto name = percent_decoded(std::string_view(request.path).substr(report_prefix.size()));
    if (!name || name->empty()) return text_response(400, "report without a name");
    {
        std::lock_guard lock(state.mutex);
        state.reports[*name].push_back(request.body);
    }
    // Notified after the lock is released, so a woken wait_report can take the mutex at once.
    state.changed.notify_all();
    return {204, cors, {}};
}

HttpResponse serve_static(const FixtureServerState& state, const HttpRequest& request) {
    auto file = static_file(state.options.static_dir, request.path);
    if (!file) return text_response(404, "no such file: " + request.path);
    std::ifstream in(*file, std::ios::binary);
    std::ostringstream body;
    // The whole file is read into memory and becomes the response body.
    body << in.rdbuf();
    // no-store keeps a browser from answering a reload from its cache, so every load shows up in
    // the request log.
    return {200, {{"Content-Type", content_type_for(*file)}, {"Cache-Control", "no-store"}}, body.str()};
}

HttpResponse respond(FixtureServerState& state, const HttpRequest& request) {
    // Reports are checked before routes, for any method, so no route can shadow "/report/".
    if (request.path.starts_with(report_prefix)) return serve_report(state, request);

    RouteHandler handler;
    {
        std::lock_guard lock(state.mutex);
        // For "/api/inner/x" with routes "/api/" and "/api/inner/", both match and the
        // 11-character prefix replaces the 5-character one.
        size_t longest = 0;
        for (const auto& [prefix, candidate] : state.routes)
            if (request.path.starts_with(prefix) && (!handler || prefix.size() > longest)) {
                handler = candidate;
                longest = prefix.size();
            }
    }
    // The handler is a copy taken under the lock and runs without it, so it may call route() or
    // take reports without deadlocking on the non-recursive mutex.
    if (handler) return handler(request);

    // Static files are tried only for GET and HEAD and only when a directory was given; everything
    // else that reaches here is 404.
    if (!state.options.static_dir.empty() && (request.method == "GET" || request.method == "HEAD"))
        return serve_static(state, request);
    return text_response(404, "nothing here: " + request.method + " " + request.path);
}

HttpRequest request_from(SoupServerMessage* message) {
    HttpRequest request;
    request.method = soup_server_message_get_method(message);
    GUri* uri = soup_server_message_get_uri(message);
    // The path comes from the request URI as it stands, and the query stays empty when the URI has
    // none.
    request.path = g_uri_get_path(uri);
    if (const char* query = g_uri_get_query(uri)) request.query = query;
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(message),
        [](const char* name, const char* value, gpointer headers) {
            static_cast<Headers*>(headers)->emplace_back(name, value);
        },
        &request.headers);
    GlibPtr<GBytes, g_bytes_unref> body(soup_message_body_flatten(soup_server_message_get_request_body(message)));
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
    // An empty body leaves request.body empty without reading the data pointer.
    if (size > 0) request.body.assign(data, size);
    return request;
}

// Takes the connection from the server and writes the answer itself, up to the cut.
void send_cut_off(SoupServerMessage* message, const HttpResponse& response) {
    // Stealing the connection takes it out of soup's hands, so the status line, headers and body
    // must all be written here.
    GObjectPtr<GIOStream> stream(soup_server_message_steal_connection(message));
    std::string raw = "HTTP/1.1 " + std::to_string(response.status) + " Fixture\r\n";
    for (const auto& [name, value] : response.headers) raw += name + ": " + value + "\r\n";
    // Content-Length announces the full body: for a 100-byte body cut after 40, the client is
    // promised 100 bytes, receives 40, and then sees the connection close.
    raw += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    // The cut is clamped to the body size, so a cut past the end sends the whole body.
    raw += response.body.substr(0, std::min(*response.cut_off_after, response.body.size()));
    GOutputStream* out = g_io_stream_get_output_stream(stream.get());
    // The write is synchronous on the server thread, which blocks other requests until it returns.
    g_output_stream_write_all(out, raw.data(), raw.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(stream.get(), nullptr, nullptr);
}

void handle_message(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
    auto& state = *static_cast<FixtureServerState*>(data);
    HttpRequest request = request_from(message);
    {
        std::lock_guard lock(state.mutex);
        // Slicing to LoggedRequest drops the body before it is stored.
        state.log.push_back(static_cast<const LoggedRequest&>(request));  // the log keeps no bodies
    }
    // The request is logged and announced before it is answered, so wait_request can return while
    // a handler is still running.
    state.changed.notify_all();

    HttpResponse response;
    try {
        response = respond(state, request);
    } catch (const std::exception& error) {
        std::cerr << "fixture server: handler for " << request.path << " threw: " << error.what() << "\n";
        response = text_response(500, error.what());
    }

    // The cut-off path returns without setting a status, because the message no longer owns its
    // connection.
    if (response.cut_off_after) {
        send_cut_off(message, response);
        return;
    }
    soup_server_message_set_status(message, response.status, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The body is handed over, not copied: some are 64 MiB.
    if (!response.body.empty()) {
        // The moved string lives on the heap until the GBytes is freed; appending takes its own
        // reference, so releasing the local one here does not free the body early.
        auto* body = new std::string(std::move(response.body));
        GlibPtr<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
        soup_message_body_append_bytes(soup_server_message_get_response_body(message), bytes.get());
    }
}

GObjectPtr<SoupServer> make_server(const FixtureServerOptions& options) {
    if (!options.tls) return GObjectPtr<SoupServer>(soup_server_new(nullptr, nullptr));
    GError* raw_error = nullptr;
    GObjectPtr<GTlsCertificate> certificate(g_tls_certificate_new_from_files(
        options.tls->certificate.c_str(), options.tls->key.c_str(), &raw_error));
    GErrorPtr error(raw_error);
    // A certificate or key that fails to load throws with GLib's message, which reaches the
    // constructor through the promise.
    if (!certificate) throw std::runtime_error("fixture server: cannot load the TLS certificate: " + std::string(error->message));
    return GObjectPtr<SoupServer>(soup_server_new("tls-certificate", certificate.get(), nullptr));
}

std::uint16_t listen_for_clients(SoupServer* server, const FixtureServerOptions& options) {
    GObjectPtr<GInetAddress> address(g_inet_address_new_from_string(options.address.c_str()));
    if (!address) throw std::runtime_error("fixture server: not an IP address: " + options.address);
    GObjectPtr<GSocketAddress> socket_address(g_inet_socket_address_new(address.get(), options.port));
    GError* raw_error = nullptr;
    // HTTPS listening is chosen only together with the certificate that make_server attached.
    auto flags = options.tls ? SOUP_SERVER_LISTEN_HTTPS : SoupServerListenOptions(0);
    if (!soup_server_listen(server, socket_address.get(), flags, &raw_error)) {
        GErrorPtr error(raw_error);
        throw std::runtime_error("fixture server: cannot listen on " + options.address + ":" + std::to_string(options.port) +
                                 ": " + error->message);
    }
    auto free_uris = [](GSList* list) { g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(g_uri_unref)); };
    std::unique_ptr<GSList, decltype(free_uris)> uris(soup_server_get_uris(server), free_uris);
    // With port 0 the kernel picks a free port, so the real one is read back from the first
    // listening URI; no URIs gives 0.
    return uris ? static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0;
}

// The server's thread: everything soup does happens here, on the state's own context.
void serve(FixtureServerState& state, std::promise<void>& started) {
    // Making the state's context the thread default makes soup attach its sources there rather
    // than to the global default context.
    g_main_context_push_thread_default(state.context.get());
    GObjectPtr<SoupServer> server;
    try {
        server = make_server(state.options);
        soup_server_add_handler(server.get(), nullptr, handle_message, &state, nullptr);
        state.port = listen_for_clients(server.get(), state.options);
        started.set_value();
    } catch (...) {
        // The server is dropped and the context popped before the exception is handed over, so the
        // thread has finished with soup when the constructor joins it.
        server.reset();
        g_main_context_pop_thread_default(state.context.get());
        started.set_exception(std::current_exception());
        return;
    }
    // Runs until the destructor's idle source quits the loop.
    g_main_loop_run(state.loop.get());
    // Disconnecting closes the listeners and open connections.
    soup_server_disconnect(server.get());
    server.reset();
    // Let connections that the disconnect closed finish tearing down before the context goes.
    while (g_main_context_iteration(state.context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(state.context.get());
}

}  // namespace

// Lengths are compared first, so strncasecmp only decides between equal-length names; "x-route"
// finds "X-Route", and the first match in order is returned.
std::optional<std::string> header_value(const Headers& headers, std::string_view name) {
    for (const auto& [field, value] : headers)
        if (field.size() == name.size() && strncasecmp(field.data(), name.data(), name.size()) == 0) return value;
    return std::nullopt;
}

FixtureServer::FixtureServer(FixtureServerOptions options) : state_(std::make_unique<FixtureServerState>()) {
    state_->options = std::move(options);
    std::promise<void> started;
    auto ready = started.get_future();
    // The lambda captures the raw state pointer and a reference to the promise on this stack
    // frame, which stays valid because the constructor waits on the future before returning.
    state_->thread = std::thread([state = state_.get(), &started] { serve(*state, started); });
    try {
        ready.get();
    } catch (...) {
        // On failure the thread has already returned from serve, and it must be joined before
        // rethrowing: destroying a joinable std::thread calls std::terminate.
        state_->thread.join();
        throw;
    }
}

FixtureServer::~FixtureServer() {
    // An idle source always runs on the server's thread, even if its loop has not started yet.
    GlibPtr<GSource, g_source_unref> quit(g_idle_source_new());
    g_source_set_callback(
        quit.get(), [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
        state_->loop.get(), nullptr);
    // Attaching is thread-safe and wakes the context; after the quit, serve tears down the server
    // and drains the context, then join returns.
    g_source_attach(quit.get(), state_->context.get());
    state_->thread.join();
}

std::uint16_t FixtureServer::port() const { return state_->port; }

std::string FixtureServer::base_url() const {
    const auto& address = state_->options.address;
    std::string host = address.find(':') == std::string::npos ? address : "[" + address + "]";
    return (state_->options.tls ? "https://" : "http://") + host + ":" + std::to_string(port());
}

void FixtureServer::route(std::string path_prefix, RouteHandler handler) {
    std::lock_guard lock(state_->mutex);
    // Routes may be added while the server runs; they apply from the next request.
    state_->routes.emplace_back(std::move(path_prefix), std::move(handler));
}

std::optional<std::string> FixtureServer::wait_report(const std::string& name, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    auto& queue = state_->reports[name];
    // The queue reference stays valid across waits because std::map nodes never move; on timeout
    // the queue is left unchanged.
    if (!state_->changed.wait_for(lock, timeout, [&] { return !queue.empty(); })) return std::nullopt;
    std::string report = std::move(queue.front());
    queue.pop_front();
    return report;
}

std::vector<std::string> FixtureServer::take_reports(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    auto& queue = state_->reports[name];
    // The reports are moved out and the queue is cleared under one lock, so none that arrives
    // concurrently is lost or returned twice.
    std::vector<std::string> reports(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
    queue.clear();
    return reports;
}

std::vector<LoggedRequest> FixtureServer::requests() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy, so the caller can read it while new requests are logged.
    return state_->log;
}

std::optional<LoggedRequest> FixtureServer::wait_request(std::string_view path, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    auto find = [&] {
        return std::find_if(state_->log.begin(), state_->log.end(), [&](const LoggedRequest& r) { return r.path == path; });
    };
    // Requests stay in the log, so two calls for the same path return the same first request.
    if (!state_->changed.wait_for(lock, timeout, [&] { return find() != state_->log.end(); })) return std::nullopt;
    return *find();
}

}  // namespace testsupport
