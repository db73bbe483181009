// The shipped program's update check, end to end: about ten seconds after the setup step it asks
// the release host (releases.ostrel.com, a local fixture server in the test namespace) with the
// system's certificates, and whatever the host answers, the window stays in the user's hands.
// The program writes no log records, so what shows is what the release host sees and how the
// program ends; the check's own outcomes are shown in-process by updates_test.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "build_paths.hpp"
#include "desktop_environment.hpp"
#include "manifest/deployment.hpp"
#include "support/files.hpp"
#include "support/table_text.hpp"
#include "support/temp_dir.hpp"
#include "support/x11.hpp"

namespace {

using namespace std::chrono_literals;
namespace ts = testsupport;

const std::string user_agent = "shell-updater/1.0.0";
const std::string package_path = "/packages/ostrel-0.1.2.AppImage";

// The program with a home of its own and nothing from this machine that would steer its update
// client: no proxy, no certificate variables (the namespace's /etc/ssl holds the test CA).
std::unique_ptr<ts::Process> start_program(const e2e::DesktopEnvironment& env, const std::string& binary,
                                           std::optional<std::string> update_url = std::nullopt) {
  ts::Environment variables = ts::inherited_environment(env.home.environment());
  for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                           "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy", "OSTREL_UPDATE_URL"})
    variables.erase(name);
  if (update_url) variables["OSTREL_UPDATE_URL"] = *update_url;
  return std::make_unique<ts::Process>(env.net.wrap({binary}), variables);
}

// The user closes the main window; the program must end at once and cleanly, whatever its update
// check is doing.
void close_and_expect_clean_exit(ts::Process& app) {
  auto window = ts::wait_for_window_of_process(app.pid());
  ASSERT_TRUE(window) << app.stderr_text();
  ts::close_window(*window);
  auto status = app.wait_exit();
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << app.stderr_text();
}

std::vector<ts::LoggedRequest> release_requests(const ts::FixtureServer& server) {
  std::vector<ts::LoggedRequest> out;
  for (auto& r : server.requests())
    if (r.header("Host") == "releases.ostrel.com") out.push_back(r);
  return out;
}

struct HostAnswer {
  const char* name;
  unsigned status;
  ts::TableText body;
};

void PrintTo(const HostAnswer& a, std::ostream* out) { *out << a.name; }

const std::string newer = R"({"version": "0.1.2", "platforms": {"linux-x86_64": {"url": "https://releases.ostrel.com)" +
                          package_path + R"(", "signature": "c2ln"}}})";

class ReleaseHostAnswers : public testing::TestWithParam<HostAnswer> {};

TEST_P(ReleaseHostAnswers, TheCheckAsksOnceAndTheWindowStaysResponsive) {
  const HostAnswer& answer = GetParam();
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/updates");
  env.server.route("/latest.json", [&answer](const ts::HttpRequest&) {
    return ts::HttpResponse{answer.status, {{"Content-Type", "application/json"}}, answer.body.str()};
  });
  env.server.route("/packages/", [](const ts::HttpRequest&) { return ts::HttpResponse{200, {}, "package"}; });
  auto app = start_program(env, build_paths::desktop_binary());

  // The window and its page first, then, after the setup step's wait, the configured endpoint.
  ASSERT_TRUE(env.server.wait_report("load")) << app->stderr_text();
  auto request = env.server.wait_request("/latest.json");
  ASSERT_TRUE(request) << "no update check\n" << app->stderr_text();
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->header("Host"), "releases.ostrel.com");
  EXPECT_EQ(request->header("Accept"), "application/json");
  EXPECT_EQ(request->header("User-Agent"), user_agent);

  close_and_expect_clean_exit(*app);
  // One check; beyond it at most the announced package, whose signature then fails to verify.
  auto requests = release_requests(env.server);
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/latest.json");
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].path, package_path);
  EXPECT_LE(requests.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReleaseHostAnswers,
    testing::Values(HostAnswer{"newer_version", 200, newer},
                    HostAnswer{"same_version", 200,
                               R"({"version": "0.1.1", "url": "https://releases.ostrel.com/p", "signature": "c2ln"})"},
                    HostAnswer{"huge_manifest", 200,
                               +[] {
                                 return R"({"version": "0.1.2", "notes": ")" + std::string(64 << 20, 'n') +
                                        R"(", "url": "https://releases.ostrel.com/p", "signature": "c2ln"})";
                               }},
                    HostAnswer{"deeply_nested_json", 200, +[] { return std::string(8 << 20, '['); }},
                    HostAnswer{"hostile_url", 200,
                               R"({"version": "0.1.2", "url": "file:///etc/shadow", "signature": "c2ln"})"}),
    [](const testing::TestParamInfo<HostAnswer>& info) { return std::string(info.param.name); });

// A release host that accepts the connection and never answers: the check waits (it has no time
// limit), the user does not.
TEST(UpdateCheck, AReleaseHostThatNeverAnswersDoesNotHoldTheWindow) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/updates");
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(8443);
  inet_pton(AF_INET, env.net.host_address().c_str(), &address.sin_addr);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);

  auto app = start_program(env, build_paths::desktop_binary(), "https://releases.ostrel.com:8443/latest.json");
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 60'000), 1) << "no update check\n" << app->stderr_text();
  int connection = accept(listener, nullptr, nullptr);
  ASSERT_GE(connection, 0);

  close_and_expect_clean_exit(*app);
  close(connection);
  close(listener);
}

// The packaging step patches the marker in the executable file; a copy patched as an AppImage
// fills {{bundle_type}} with "appimage" and finds its entry under the longer platform key.
TEST(UpdateCheck, APatchedProgramReadsItsPackageKind) {
  std::string bytes = ts::read_file(build_paths::desktop_binary());
  const std::string prefix = "__SHELL_BUNDLE_TYPE_IS__";
  const size_t at = bytes.find(prefix);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(prefix, at + 1), std::string::npos) << "the packaging step needs exactly one marker";
  bytes.replace(at + prefix.size(), 3, "APP");
  ts::TempDir dir("patched-program");
  const auto binary = dir.path() / "ostrel-desktop";
  std::ofstream(binary, std::ios::binary) << bytes;
  ASSERT_EQ(chmod(binary.c_str(), 0755), 0);

  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/updates");
  const std::string path = "/linux/x86_64/appimage/0.1.1/latest.json";
  env.server.route(path, [](const ts::HttpRequest&) {
    return ts::HttpResponse{200, {{"Content-Type", "application/json"}},
                            R"({"version": "0.1.2", "platforms": {"linux-x86_64-appimage": {"url": "https://releases.ostrel.com/p.AppImage", "signature": "c2ln"}}})"};
  });
  auto app = start_program(env, binary.string(),
                           "https://releases.ostrel.com/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}/"
                           "latest.json?kind={{bundle_type}}&v={{current_version}}");
  auto request = env.server.wait_request(path);
  ASSERT_TRUE(request) << "no update check\n" << app->stderr_text();
  EXPECT_EQ(request->query, "kind=appimage&v=0.1.1");
  close_and_expect_clean_exit(*app);
  // The check, and perhaps the download of the announced package, which then fails.
  auto requests = release_requests(env.server);
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, path);
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].path, "/p.AppImage");
  EXPECT_LE(requests.size(), 2u);
}

// Tests that install updates run a copy of the program whose verification key they replace with
// a key of their own: the shipped key text must be in the executable once, in one piece.
TEST(UpdateCheck, TheVerificationKeyIsOnePieceOfTheExecutable) {
  const std::string bytes = ts::read_file(build_paths::desktop_binary());
  const std::string key(ostrel::deployment::update_pubkey);
  ASSERT_EQ(key.size(), 152u);
  const size_t at = bytes.find(key);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(bytes.find(key, at + 1), std::string::npos);
  // Nor is any part of it built from instructions' immediates elsewhere, where a patch misses it.
  for (size_t part = 0; part + 8 <= key.size(); ++part) {
    const std::string piece = key.substr(part, 8);
    size_t count = 0;
    for (size_t found = bytes.find(piece); found != std::string::npos; found = bytes.find(piece, found + 1)) ++count;
    EXPECT_EQ(count, 1u) << piece;
  }
}

}  // namespace
