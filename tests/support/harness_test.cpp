// Proves the test harness itself: real processes, a real TLS server reached by name from inside a
// network namespace, real windows on the test's X display.

#include "build_paths.hpp"
#include "support/command.hpp"
#include "support/eventually.hpp"
#include "support/fixture_server.hpp"
#include "support/net_namespace.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"
#include "support/x11.hpp"
#include "support/glib_ptr.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::filesystem::path fixtures_dir = build_paths::harness_fixtures_dir();
const std::filesystem::path output_dir = build_paths::harness_output_dir();
const std::string minibrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

// Status stays 0 and error is set when no response arrived at all, e.g. for a bad URL or a failed
// TLS handshake.
struct Reply {
    unsigned status = 0;
    std::string error;
    Headers headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const { return header_value(headers, name); }
};

// One request through a libsoup client session, as a page's fetch would make it.
Reply fetch(SoupSession* session, const std::string& method, const std::string& url, const Headers& headers = {},
            const std::string& body = {}) {
    GObjectPtr<SoupMessage> message(soup_message_new(method.c_str(), url.c_str()));
    // soup_message_new gives null for a URL it cannot parse, which is reported here rather than
    // passed to the session.
    if (!message) return {0, "bad URL " + url, {}, {}};
    for (const auto& [name, value] : headers)
        soup_message_headers_append(soup_message_get_request_headers(message.get()), name.c_str(), value.c_str());
    // A body is attached only when non-empty, always as text/plain.
    if (!body.empty()) {
        GlibPtr<GBytes, g_bytes_unref> bytes(g_bytes_new(body.data(), body.size()));
        soup_message_set_request_body_from_bytes(message.get(), "text/plain", bytes.get());
    }
    GError* raw_error = nullptr;
    // The request is synchronous on the test thread; this cannot deadlock because the fixture
    // server answers on its own thread and context.
    GlibPtr<GBytes, g_bytes_unref> received(soup_session_send_and_read(session, message.get(), nullptr, &raw_error));
    GErrorPtr error(raw_error);
    Reply reply;
    // A transport error returns at once with status 0, which the TLS test uses to detect an
    // untrusted certificate.
    if (error) {
        reply.error = error->message;
        return reply;
    }
    reply.status = soup_message_get_status(message.get());
    soup_message_headers_foreach(
        soup_message_get_response_headers(message.get()),
        [](const char* name, const char* value, gpointer out) { static_cast<Headers*>(out)->emplace_back(name, value); },
        &reply.headers);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(received.get(), &size));
    if (size > 0) reply.body.assign(data, size);
    return reply;
}

GObjectPtr<SoupSession> new_session() { return GObjectPtr<SoupSession>(soup_session_new()); }

// getent hosts prints "address name...", so the first word is the address a name resolved to.
std::string first_word(const std::string& text) {
    std::istringstream words(text);
    std::string word;
    words >> word;
    return word;
}

bool address_on_host(const std::string& address) {
    return run_checked({"ip", "-o", "-4", "addr", "show"}).find("inet " + address + "/") != std::string::npos;
}

// ASSERT in a void helper returns only from the helper, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE to stop the test itself.
void require_session_environment() {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/test: it provides the X server";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/test: it provides the session bus";
    ASSERT_EQ(geteuid(), 0u) << "network namespaces need root";
}

TEST(Process, ReportsExitStatusAndOutput) {
    Process process({"sh", "-c", "echo out; echo err >&2; exit 3"});
    auto status = process.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(3)) << *status;
    EXPECT_EQ(process.stdout_text(), "out\n");
    EXPECT_EQ(process.stderr_text(), "err\n");

    // Starting a program that does not exist is expected to throw from the constructor.
    EXPECT_THROW(Process({"/nonexistent/program"}), std::runtime_error);
}

TEST(Process, ChildGetsDefaultSigpipeEvenWhenTheTestIgnoresIt) {
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    // The test process ignores SIGPIPE while the child starts, and the previous action is restored
    // afterwards; "survived" on stdout would show that the child inherited the ignore.
    sigaction(SIGPIPE, &ignore, &previous);
    Process process({"sh", "-c", "kill -PIPE $$; echo survived"});
    auto status = process.wait_exit();
    sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->killed_by(SIGPIPE)) << *status << ", stdout: " << process.stdout_text();
}

TEST(Process, WaitsForOutputAndSignalsTheWholeGroup) {
    pid_t helper = 0;
    {
        // A helper started by the child, as WebKit starts its web and network processes.
        Process process({"sh", "-c", "sleep 600 & echo $!; echo ready >&2; wait"});
        // "ready" is written after the pid line; waiting for the newline as well ensures stoi
        // reads the whole pid.
        ASSERT_TRUE(process.wait_for_stderr("ready")) << process.stderr_text();
        ASSERT_TRUE(process.wait_for_stdout("\n"));
        helper = std::stoi(process.stdout_text());
        // A 0ms timeout checks without waiting: the child still runs because it waits for its
        // helper.
        EXPECT_FALSE(process.wait_exit(0ms)) << "still running";
        EXPECT_FALSE(process.wait_for_stderr("never written", 0ms));
    }
    // The signal is delivered at once, but the helper may still run for a moment before it dies;
    // once dead it is a zombie, or gone when its new parent has reaped it.
    std::string state;
    const bool died = eventually([&] {
        // The third field of /proc/<pid>/stat is the process state; a file that cannot be read
        // (already reaped) or state "Z" both count as dead.
        std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
        std::string pid, command;
        return !(stat >> pid >> command >> state) || state == "Z";
    });
    EXPECT_TRUE(died) << "the helper outlived the Process, its state: " << state;

    Process quiet({"sh", "-c", "echo other >&2"});
    EXPECT_FALSE(quiet.wait_for_stderr("never written")) << "gives up once the stream closed";
}

TEST(TempHome, EnvironmentPointsIntoItAndItIsRemoved) {
    std::filesystem::path root;
    {
        TempHome home;
        root = home.path();
        // The fields are joined by "|" so one comparison checks all five variables; PATH is
        // expected to pass through unchanged.
        Process process({"sh", "-c", "echo \"$HOME|$XDG_CONFIG_HOME|$XDG_DATA_HOME|$XDG_CACHE_HOME|$PATH\""},
                        inherited_environment(home.environment()));
        ASSERT_TRUE(process.wait_exit());
        EXPECT_EQ(process.stdout_text(), root.string() + "|" + home.config_dir().string() + "|" + home.data_dir().string() +
                                             "|" + home.cache_dir().string() + "|" + std::getenv("PATH") + "\n");
        EXPECT_TRUE(std::filesystem::is_directory(home.config_dir()));
    }
    // Leaving the scope is expected to remove the whole home directory.
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(FixtureServer, PlainHttpServesRoutesReportsFilesAndLogsRequests) {
    FixtureServer server({.static_dir = fixtures_dir});
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(server.port()));
    // The handler echoes method and body, so the reply shows what reached the route.
    server.route("/api/", [](const HttpRequest& request) {
        return HttpResponse{201, {{"Content-Type", "text/plain"}, {"X-Route", "api"}}, request.method + " " + request.body};
    });
    server.route("/api/inner/", [](const HttpRequest&) { return HttpResponse{200, {{"X-Route", "inner"}}, {}}; });
    auto session = new_session();
    const auto url = server.base_url();

    // The lookup of "x-route" in lower case also checks that header names match regardless of
    // case.
    Reply custom = fetch(session.get(), "PUT", url + "/api/thing?x=1&y=2", {{"X-Test", "yes"}}, "payload");
    EXPECT_EQ(custom.status, 201u) << custom.error;
    EXPECT_EQ(custom.body, "PUT payload");
    EXPECT_EQ(custom.header("x-route"), "api");
    EXPECT_EQ(fetch(session.get(), "GET", url + "/api/inner/x").header("X-Route"), "inner") << "longest prefix wins";

    Reply page = fetch(session.get(), "GET", url + "/report.html");
    EXPECT_EQ(page.status, 200u) << page.error;
    // The content type is derived from the ".html" extension of the fixture file.
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_THAT(page.body, HasSubstr("Harness fixture page"));
    EXPECT_EQ(fetch(session.get(), "GET", url + "/missing.html").status, 404u);

    // Reports queue per name and may arrive before anyone waits for them.
    for (const char* body : {"one", "two", "three"}) {
        // All three are queued before anyone waits, and they are expected back in posting order.
        Reply stored = fetch(session.get(), "POST", url + "/report/first", {}, body);
        EXPECT_EQ(stored.status, 204u) << stored.error;
        EXPECT_EQ(stored.header("Access-Control-Allow-Origin"), "*");
    }
    // The preflight names no request headers, so Allow-Headers falls back to "*".
    Reply preflight = fetch(session.get(), "OPTIONS", url + "/report/first",
                            {{"Origin", "http://elsewhere"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(preflight.status, 204u);
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "*");
    // wait_report takes only the oldest, "one"; take_reports then drains "two" and "three", and a
    // second take finds the queue empty.
    EXPECT_EQ(server.wait_report("first"), "one");
    EXPECT_THAT(server.take_reports("first"), ElementsAre("two", "three"));
    EXPECT_THAT(server.take_reports("first"), ElementsAre());
    // 10ms keeps the test short for a name that never gets a report.
    EXPECT_EQ(server.wait_report("never", 10ms), std::nullopt);

    // The log path excludes the query, which is logged separately as "x=1&y=2".
    auto logged = server.wait_request("/api/thing");
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->method, "PUT");
    EXPECT_EQ(logged->query, "x=1&y=2");
    EXPECT_EQ(logged->header("x-test"), "yes");
    auto log = server.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().path, "/api/thing");
    // The preflight was the last request sent, and waiting for reports makes no requests, so it
    // ends the log.
    EXPECT_EQ(log.back().method, "OPTIONS");
}

TEST(FixtureServer, TlsIsTrustedOnlyThroughTheTestCa) {
    TestCa ca({"localhost"}, {"127.0.0.1"});
    FixtureServer server({.tls = ca.server_tls_files(), .static_dir = fixtures_dir});
    EXPECT_THAT(server.base_url(), StartsWith("https://127.0.0.1:"));

    auto trusting = new_session();
    GError* raw_error = nullptr;
    // The trust database holds only the test CA, so success here shows the chain leads to it.
    GObjectPtr<GTlsDatabase> database(g_tls_file_database_new(ca.ca_certificate_path().c_str(), &raw_error));
    GErrorPtr error(raw_error);
    ASSERT_TRUE(database) << error->message;
    soup_session_set_tls_database(trusting.get(), database.get());
    Reply trusted = fetch(trusting.get(), "GET", server.base_url() + "/report.html");
    EXPECT_EQ(trusted.status, 200u) << trusted.error;

    // A default session uses the system trust store and is expected to fail the handshake, leaving
    // status 0.
    Reply untrusted = fetch(new_session().get(), "GET", server.base_url() + "/report.html");
    EXPECT_EQ(untrusted.status, 0u) << "the system store must not know the test CA";
    EXPECT_THAT(ca.ca_certificate_pem(), StartsWith("-----BEGIN CERTIFICATE-----"));
    EXPECT_THAT(ca.server_key_pem(), HasSubstr("PRIVATE KEY"));
}

TEST(NetNamespace, NamesCaBusAndDisplayAreAvailableInside) {
    ASSERT_NO_FATAL_FAILURE(require_session_environment());
    TestCa ca({"app.ostrel.com", "ostrel.com"}, {});
    // Only the first namespace receives the CA certificate; the second serves as the control.
    NetNamespace first({"app.ostrel.com", "ostrel.com"}, ca.ca_certificate_pem());
    NetNamespace second({"app.ostrel.com"});
    EXPECT_NE(first.name(), second.name());
    EXPECT_NE(first.host_address(), second.host_address());
    EXPECT_TRUE(NetNamespace::exists(first.name()));

    for (const char* host : {"app.ostrel.com", "ostrel.com"})
        EXPECT_EQ(first_word(run_checked(first.wrap({"getent", "hosts", host}))), first.host_address()) << host;
    EXPECT_EQ(first_word(run_checked(second.wrap({"getent", "hosts", "app.ostrel.com"}))), second.host_address());

    // Trusted inside through the copied store only; the real store is untouched.
    const std::vector<std::string> verify = {"openssl", "verify", "-CAfile", "/etc/ssl/certs/ca-certificates.crt",
                                             ca.server_certificate_path().string()};
    EXPECT_TRUE(run_command(first.wrap(verify)).succeeded());
    EXPECT_FALSE(run_command(second.wrap(verify)).succeeded());
    EXPECT_FALSE(run_command(verify).succeeded());

    // The X server and the session bus are reached through socket files from inside.
    EXPECT_THAT(std::getenv("DBUS_SESSION_BUS_ADDRESS"), StartsWith("unix:path=/"));
    // GetId succeeds only if the session bus socket is reachable from inside the namespace.
    CommandResult bus = run_command(first.wrap({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                                "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"}));
    EXPECT_TRUE(bus.succeeded()) << bus.err;
    CommandResult display = run_command(first.wrap({"xdpyinfo"}));
    EXPECT_TRUE(display.succeeded()) << display.err;
}

TEST(X11, FindsWindowsByExactTitleAndClosesThemLikeAUser) {
    ASSERT_NO_FATAL_FAILURE(require_session_environment());
    // Brackets and a question mark: the title must not be taken as a pattern.
    const std::string title = "harness (x11) [" + std::to_string(getpid()) + "]?";
    Process message({"xmessage", "-title", title, "close me"});
    auto window = wait_for_window_with_title(title);
    ASSERT_TRUE(window) << message.stderr_text();
    EXPECT_EQ(window_title(*window), title);
    EXPECT_THAT(windows_with_title(title), ElementsAre(*window));
    // Dropping the last character must find nothing, which shows that matching is exact and not by
    // prefix.
    EXPECT_THAT(windows_with_title(title.substr(0, title.size() - 1)), ElementsAre());
    const auto screen = output_dir / "harness-screen.png";
    save_screen_screenshot(screen);
    // The expected size is that of the test's X screen.
    EXPECT_EQ(run_checked({"identify", "-format", "%wx%h", screen.string()}), "1920x1080");

    close_window(*window);
    auto status = message.wait_exit();
    ASSERT_TRUE(status);
    // Signal 0 means the program exited after the close request instead of being killed.
    EXPECT_EQ(status->signal, 0) << "it closed by itself, it was not killed";
}

TEST(HarnessEndToEnd, BrowserInNamespaceLoadsTheFixtureByNameOverTls) {
    ASSERT_NO_FATAL_FAILURE(require_session_environment());
    std::string namespace_name;
    std::string host_address;
    {
        TestCa ca({"app.ostrel.com"}, {});
        NetNamespace net({"app.ostrel.com"}, ca.ca_certificate_pem());
        namespace_name = net.name();
        host_address = net.host_address();
        // Listening on port 443 at the namespace's host address lets the page URL omit the port
        // once the name resolves there.
        FixtureServer server({.address = net.host_address(), .port = 443, .tls = ca.server_tls_files(), .static_dir = fixtures_dir});
        TempHome home;
        Process browser(net.wrap({minibrowser, "https://app.ostrel.com/report.html"}), inherited_environment(home.environment()));

        // The fixture page posts a "loaded" report whose first line is its href and whose second
        // is the user agent.
        auto report = server.wait_report("loaded");
        ASSERT_TRUE(report) << "the page never reported; browser stderr:\n" << browser.stderr_text();
        std::istringstream lines(*report);
        std::string href, user_agent;
        std::getline(lines, href);
        std::getline(lines, user_agent);
        EXPECT_EQ(href, "https://app.ostrel.com/report.html");
        EXPECT_THAT(user_agent, HasSubstr("AppleWebKit"));
        auto page_request = server.wait_request("/report.html");
        ASSERT_TRUE(page_request);
        // The Host header carries the name, not the address, showing the browser reached the
        // server by name.
        EXPECT_EQ(page_request->header("Host"), "app.ostrel.com");

        auto window = wait_for_window_of_process(browser.pid());
        ASSERT_TRUE(window) << "the browser shows no window";
        EXPECT_THAT(windows_of_process(browser.pid()), ElementsAre(*window));
        WindowGeometry geometry = window_geometry(*window);
        EXPECT_GT(geometry.width, 100);
        EXPECT_GT(geometry.height, 100);
        const auto screenshot = output_dir / "harness-minibrowser.png";
        // The centre pixel is polled until it shows the page's colour; the screenshot is saved to
        // the given path and its size is checked next.
        ASSERT_TRUE(wait_for_window_pixel(*window, geometry.width / 2, geometry.height / 2, "#1f6feb", screenshot))
            << "the page's colour never showed in " << screenshot;
        EXPECT_EQ(run_checked({"identify", "-format", "%wx%h", screenshot.string()}),
                  std::to_string(geometry.width) + "x" + std::to_string(geometry.height));
        EXPECT_EQ(window_title(*window), "Harness report");

        // Pointer and keys arrive in the page as a user's would.
        activate_window(*window);
        // click_in_window takes window-relative coordinates, so x 300 reaches the page as x 300
        // with button 0.
        click_in_window(*window, 300, geometry.height / 2);
        EXPECT_EQ(server.wait_report("pointer"), "button 0 x 300");
        // right_click_at takes screen coordinates, so the window's origin is added; the page is
        // expected to see x 400 and button 2.
        right_click_at(geometry.x + 400, geometry.y + geometry.height / 2);
        EXPECT_EQ(server.wait_report("pointer"), "button 2 x 400");
        press_keys("Return");
        EXPECT_EQ(server.wait_report("key"), "Enter");
        type_text("hi");
        // Typing "hi" yields one key report per character, in order.
        EXPECT_EQ(server.wait_report("key"), "h");
        EXPECT_EQ(server.wait_report("key"), "i");

        browser.kill();
        auto status = browser.wait_exit();
        ASSERT_TRUE(status);
        // kill() is expected to deliver SIGKILL, so the browser cannot exit on its own first.
        EXPECT_TRUE(status->killed_by(SIGKILL)) << *status;
    }
    // Once the scope ends, the namespace, its /etc/netns directory and the host end of its veth
    // pair are all expected to be gone.
    EXPECT_FALSE(NetNamespace::exists(namespace_name));
    EXPECT_FALSE(std::filesystem::exists("/etc/netns/" + namespace_name));
    EXPECT_FALSE(address_on_host(host_address)) << "the veth pair is gone";
}

}  // namespace
}  // namespace testsupport
