// The whole update as a user meets it: a copy of the program, patched to the AppImage kind and to
// a verification key made for this test, finds 0.1.2 on the release host, downloads and verifies
// it, replaces its own file and asks to restart. "Later" (Escape) leaves it running; "Restart now"
// stops the sidecar, ends the program with status 0 and starts the new image with the arguments.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "command_runner.hpp"
#include "desktop_environment.hpp"
#include "manifest/deployment.hpp"
#include "support/command.hpp"
#include "support/files.hpp"
#include "support/minisign.hpp"
#include "support/temp_dir.hpp"
#include "support/x11.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using namespace std::chrono_literals;
using nlohmann::json;

const std::vector<std::string> arguments = {"--from-test", "two words"};
const std::string package_path = "/packages/Ostrel_0.1.2_amd64.AppImage";

// Replaces the one occurrence of `from` in `bytes` with `to`, of the same length.
void replace_once(std::string& bytes, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  const size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  ASSERT_EQ(bytes.find(from, at + 1), std::string::npos) << "more than one " << from;
  bytes.replace(at, from.size(), to);
}

// A minisign key pair of this test, and the stand-in new image signed with it.
struct Release {
  ts::MinisignKey key;
  ts::TempDir dir{"ostrel-release"};
  fs::path image = dir.path() / "Ostrel.AppImage";
  std::string signature;

  Release() {
    fs::copy_file(RESTART_STAND_IN, image);
    signature = key.signature_base64(image, "timestamp:1765000000\tfile:Ostrel.AppImage\tversion:0.1.2");
  }
  std::string manifest() const {
    return json{{"version", "0.1.2"},
                {"platforms",
                 {{"linux-x86_64-appimage",
                   {{"url", "https://releases.ostrel.com" + package_path}, {"signature", signature}}}}}}
        .dump();
  }
};

// The program copied into a directory of its own as an AppImage would run it, with the stand-in
// sidecar beside it.
struct Installation {
  ts::TempDir root{"ostrel-appimage"};
  ts::TempDir records{"ostrel-update-records"};
  fs::path program = root.path() / "bin/ostrel-desktop";
  fs::path sidecar = root.path() / "bin/ostrel-agent-bridge";
  fs::path record = records.path() / "restarted-with";

  explicit Installation(const Release& release) {
    fs::create_directories(program.parent_path());
    std::ifstream in(OSTREL_DESKTOP_BINARY, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    replace_once(bytes, "__SHELL_BUNDLE_TYPE_IS__UNK", "__SHELL_BUNDLE_TYPE_IS__APP");
    replace_once(bytes, std::string(ostrel::deployment::update_pubkey), release.key.public_key_base64());
    ts::write_file(program, bytes);
    EXPECT_EQ(chmod(program.c_str(), 0755), 0);
    fs::copy_file(FAKE_SIDECAR_BINARY, sidecar);
  }

  std::unique_ptr<ts::Process> start(const e2e::DesktopEnvironment& env) const {
    ts::Environment vars = env.home.environment();
    vars["FAKE_SIDECAR_DIR"] = records.path().string();
    vars["RESTART_RECORD"] = record.string();
    ts::Environment inherited = ts::inherited_environment(vars);
    for (const char* name : {"APPIMAGE", "APPDIR", "OSTREL_UPDATE_URL", "SSL_CERT_FILE", "SSL_CERT_DIR", "HTTPS_PROXY",
                             "https_proxy", "ALL_PROXY", "all_proxy"})
      inherited.erase(name);
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ts::Process>(env.net.wrap(argv), inherited);
  }
};

enum class Answer { Later, RestartNow };
void PrintTo(Answer a, std::ostream* out) { *out << (a == Answer::Later ? "Later" : "Restart now"); }

class Update : public testing::TestWithParam<Answer> {};

TEST_P(Update, InstallsAndAsksToRestart) {
  Release release;
  e2e::DesktopEnvironment env(OSTREL_FIXTURES_DIR "/e2e/commands");
  env.server.route("/latest.json", [&release](const ts::HttpRequest&) {
    return ts::HttpResponse{200, {{"Content-Type", "application/json"}}, release.manifest()};
  });
  const std::string image = ts::read_file(release.image);
  env.server.route(package_path, [&image](const ts::HttpRequest&) {
    return ts::HttpResponse{200, {{"Content-Type", "application/octet-stream"}}, image};
  });
  e2e::CommandRunner page(env.server);
  Installation install(release);
  auto app = install.start(env);

  // A running sidecar, which a restart must stop.
  page.wait_ready();
  const std::string reply = page.call("ai_bridge_call", {{"action", "echo"}});
  ASSERT_EQ(reply.rfind("resolve ", 0), 0u) << reply;
  const int sidecar_pid = json::parse(reply.substr(8))["pid"];

  // About ten seconds after start: the check, the download, the installation, the prompt.
  auto prompt = ts::wait_for_window_with_title("Update ready", 90s);
  if (!prompt) {
    std::string seen;
    for (auto& r : env.server.requests()) seen += r.header("Host").value_or("?") + r.path + "\n";
    FAIL() << "no prompt; the hosts saw:\n" << seen << app->stderr_text() << app->stdout_text();
  }
  EXPECT_TRUE(env.server.wait_request(package_path)) << app->stderr_text();
  EXPECT_EQ(ts::read_file(install.program), image) << "the program's file holds the new image";
  ts::give_keyboard(*prompt);

  if (GetParam() == Answer::Later) {
    ts::press_keys("Escape");
    for (int i = 0; i < 500 && !ts::windows_with_title("Update ready").empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(ts::windows_with_title("Update ready").empty());
    // Nothing else happens: the program and its sidecar go on.
    EXPECT_FALSE(app->wait_exit(0ms));
    EXPECT_EQ(page.call("ai_bridge_call", {{"action", "echo"}}).rfind("resolve ", 0), 0u);
    EXPECT_FALSE(fs::exists(install.record));
    auto window = ts::wait_for_window_of_process(app->pid());
    ASSERT_TRUE(window);
    ts::close_window(*window);
    auto status = app->wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << *status;
    EXPECT_FALSE(fs::exists(install.record));
    return;
  }

  const fs::path window_state = env.home.config_dir() / "com.ostrel.app/.window-state.json";
  ASSERT_FALSE(fs::exists(window_state));
  ts::press_keys("Left Return");
  auto status = app->wait_exit();
  ASSERT_TRUE(status) << "the program did not end\n" << app->stderr_text();
  EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << app->stderr_text();
  // The exit path ran before the restart: the main window's geometry was saved.
  EXPECT_NE(ts::read_file(window_state).find("\"main\": {"), std::string::npos);
  for (int i = 0; i < 600 && !fs::exists(install.record); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(install.record)) << "the new image did not run";
  EXPECT_EQ(ts::read_nul_separated(install.record), arguments);
  const std::string lifecycle = ts::read_file(install.records.path() / "lifecycle.log");
  EXPECT_NE(lifecycle.find(std::to_string(sidecar_pid) + " eof"), std::string::npos) << lifecycle;
  EXPECT_NE(::kill(sidecar_pid, 0), 0) << "the sidecar outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Answers, Update, testing::Values(Answer::Later, Answer::RestartNow),
                         [](const testing::TestParamInfo<Answer>& info) {
                           return info.param == Answer::Later ? std::string("later") : std::string("restart_now");
                         });

}  // namespace
