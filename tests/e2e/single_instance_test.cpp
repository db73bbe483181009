// One instance per session, with the shipped program on a session bus of each test's own: what a
// second launch hands over and how it ends, the instance that receives it, and the launches that
// run unguarded because there is no usable bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "build_paths.hpp"
#include "desktop_environment.hpp"
#include "fakes.hpp"
#include "support/command.hpp"
#include "support/temp_dir.hpp"
#include "support/x11.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::HasSubstr;
namespace ts = testsupport;
namespace fs = std::filesystem;

const std::string forward_failure = "failed to forward arguments to the running instance: ";
const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD

struct Launch {
  std::vector<std::string> args{};
  ts::Environment set{};
  std::vector<std::string> unset{};
  std::optional<fs::path> cwd{};  // the test's own when not given
  bool remove_cwd = false;        // removed after the shell entered it, before the program starts
  fs::path program = build_paths::desktop_binary();
};

// The program in the namespace with a home of its own, started from a shell that sets its
// working directory.
std::unique_ptr<ts::Process> launch(const e2e::DesktopEnvironment& env, const Launch& l) {
  const char* script = R"(cd "$1" || exit 97
if [ "$2" = remove ]; then rmdir "$1" || exit 98; fi
shift 2
exec "$@")";
  std::vector<std::string> argv{"sh", "-c", script, "sh", l.cwd ? l.cwd->string() : ".",
                                l.remove_cwd ? "remove" : "keep", l.program.string()};
  argv.insert(argv.end(), l.args.begin(), l.args.end());
  ts::Environment overrides = env.home.environment();
  for (auto& [k, v] : l.set) overrides[k] = v;
  ts::Environment environment = ts::inherited_environment(overrides);
  for (auto& name : l.unset) environment.erase(name);
  return std::make_unique<ts::Process>(env.net.wrap(argv), environment);
}

ts::Environment on_bus(const fakes::SessionBus& bus) { return {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}; }

// A second launch that handed over: status 0, nothing printed, no window of its own.
void expect_handed_over(ts::Process& second) {
  auto status = second.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << second.stderr_text();
  EXPECT_EQ(second.stdout_text(), "");
  EXPECT_EQ(second.stderr_text(), "");
}

TEST(SecondLaunch, HandsItsCommandLineAndWorkingDirectoryToTheRunningInstance) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/single");
  fakes::SessionBus bus;
  // The holder would let a later owner take the name over: a second launch must not.
  fakes::RunningInstance instance(bus, {.allow_replacement = true});
  ts::TempDir dirs("ostrel-cwd");
  const fs::path base = fs::canonical(dirs.path());

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string dir;
    bool remove;
    json argv_after_program;
    std::string cwd;
  };
  const std::vector<Case> cases = {
      {"no arguments", {}, "plain", false, json::array(), (base / "plain").string()},
      {"a deep link", {"ostrel://x?tab=1#top"}, "caf\u00e9 bar", false, json::array({"ostrel://x?tab=1#top"}),
       (base / "caf\u00e9 bar").string()},
      {"invalid UTF-8", {"a\xff" "b", "two", ""}, "d\xfe" "ir", false, json::array({"a" + replacement + "b", "two", ""}),
       (base / ("d" + replacement + "ir")).string()},
      {"a directory that no longer exists", {"ostrel://x#top"}, "gone", true, json::array({"ostrel://x#top"}), ""},
  };
  for (unsigned i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    fs::create_directory(base / c.dir);
    auto second = launch(env, {.args = c.args, .set = on_bus(bus), .cwd = base / c.dir, .remove_cwd = c.remove});
    expect_handed_over(*second);
    json argv = json::array({build_paths::desktop_binary().string()});
    for (auto& a : c.argv_after_program) argv.push_back(a);
    EXPECT_EQ(instance.wait_call(i), (json{{"argv", argv}, {"cwd", c.cwd}}));
  }
  EXPECT_EQ(instance.calls().size(), cases.size());
}

TEST(SecondLaunch, FindsTheBusInTheRuntimeDirectoryWhenNoAddressIsGiven) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/single");
  ts::TempDir dir("ostrel-runtime-dir");
  fs::create_directory(dir.path() / "real");
  fakes::SessionBus bus(dir.path() / "real" / "bus");
  fakes::RunningInstance instance(bus, {});
  // A name with address syntax in it reaches the same socket.
  const fs::path runtime_dir = dir.path() / "run,time;x=1%";
  fs::create_directory_symlink(dir.path() / "real", runtime_dir);

  auto second = launch(env, {.args = {"ostrel://x#top"},
                             .set = {{"XDG_RUNTIME_DIR", runtime_dir.string()}},
                             .unset = {"DBUS_SESSION_BUS_ADDRESS"}});
  expect_handed_over(*second);
  EXPECT_EQ(instance.wait_call(0)["argv"], json({build_paths::desktop_binary().string(), "ostrel://x#top"}));
}

struct Failure {
  std::string label;
  fakes::RunningInstance::Replies replies;
  std::string reason;
};

class ForwardFailure : public testing::TestWithParam<Failure> {};

// A running instance that refuses or never answers ends the second launch as a failed start.
TEST_P(ForwardFailure, EndsTheSecondLaunchWithStatus101) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/single");
  fakes::SessionBus bus;
  fakes::RunningInstance instance(bus, {.replies = GetParam().replies});
  auto second = launch(env, {.set = on_bus(bus)});
  auto status = second->wait_exit(120s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited_with(101)) << *status << "\n" << second->stderr_text();
  EXPECT_THAT(second->stderr_text(), HasSubstr("single-instance"));
  EXPECT_THAT(second->stderr_text(), HasSubstr(forward_failure + GetParam().reason));
  EXPECT_EQ(second->stdout_text(), "");
  // The instance printed the call before its answer, but this process may not have read it yet.
  instance.wait_call(0);
  EXPECT_EQ(instance.calls().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    , ForwardFailure,
    testing::Values(Failure{"ErrorReply", fakes::RunningInstance::Replies::Error,
                            "GDBus.Error:com.example.Test.Refused: the test refuses"},
                    Failure{"NoReplyWithinTheLimit", fakes::RunningInstance::Replies::Never, "Timeout was reached"}),
    [](const testing::TestParamInfo<Failure>& info) { return info.param.label; });

// A launch that opens its window, once its page has loaded.
struct WindowedLaunch {
  std::unique_ptr<ts::Process> process;
  ts::WindowId window = 0;

  WindowedLaunch(e2e::DesktopEnvironment& env, const Launch& l) : process(launch(env, l)) {
    auto loaded = env.server.wait_report("location");
    if (!loaded) throw std::runtime_error("the page did not load: " + process->stderr_text());
    auto w = ts::wait_for_window_of_process(process->pid());
    if (!w) throw std::runtime_error("no main window: " + process->stderr_text());
    window = *w;
  }

  void close() {
    ts::close_window(window);
    auto status = process->wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << process->stderr_text();
  }
};

TEST(FirstInstance, KeepsTheNameUntilItExitsThenTheNextLaunchIsFirst) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/single");
  fakes::SessionBus bus;
  {
    WindowedLaunch first(env, {.set = on_bus(bus)});
    expect_handed_over(*launch(env, {.set = on_bus(bus)}));
    EXPECT_EQ(ts::windows_of_process(first.process->pid()).size(), 1u);
    first.close();
  }
  WindowedLaunch next(env, {.set = on_bus(bus)});
  expect_handed_over(*launch(env, {.set = on_bus(bus)}));
  next.close();
}

// Looks again until the window has the focus: the window manager gives it without an event a
// test could wait on.
bool wait_until_active(ts::WindowId window) {
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    auto active = ts::run_command({"xdotool", "getactivewindow"});
    if (active.succeeded() && std::stoul(active.out) == window) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

bool is_viewable(ts::WindowId window) {
  return ts::run_checked({"xwininfo", "-id", std::to_string(window)}).find("Map State: IsViewable") !=
         std::string::npos;
}

json location(const std::string& href) { return {{"href", href}, {"event", "hashchange"}}; }

json next_location(ts::FixtureServer& server) {
  auto body = server.wait_report("location");
  if (!body) throw std::runtime_error("the page reported no location");
  return json::parse(*body);
}

TEST(FirstInstance, ComesForwardAndFollowsTheDeepLinkASecondLaunchForwards) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/single");
  fakes::SessionBus bus;
  WindowedLaunch first(env, {.set = on_bus(bus)});
  ts::Process other({"xmessage", "-title", "Another application", "Not the program"});
  auto other_window = ts::wait_for_window_with_title("Another application");
  ASSERT_TRUE(other_window);
  ts::TempDir dirs("ostrel-cwd");

  struct Step {
    std::string name;
    std::vector<std::string> args;
    bool minimize;
    bool from_removed_directory;
    std::optional<std::string> navigates_to;
  };
  const std::vector<Step> steps = {
      {"no arguments, window minimized", {}, true, false, {}},
      {"a deep link", {"ostrel://x#top"}, false, false, "https://app.ostrel.com/#top"},
      // Not a deep link: the next location reported is the next step's.
      {"two arguments", {"ostrel://x#two", "extra"}, true, false, {}},
      {"from a removed directory", {"ostrel://x#gone"}, false, true, "https://app.ostrel.com/#gone"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ts::activate_window(*other_window);
    if (step.minimize) ts::run_checked({"xdotool", "windowminimize", "--sync", std::to_string(first.window)});
    Launch second{.args = step.args, .set = on_bus(bus)};
    if (step.from_removed_directory) {
      second.cwd = dirs.path() / "gone";
      second.remove_cwd = true;
      fs::create_directory(*second.cwd);
    }
    expect_handed_over(*launch(env, second));
    EXPECT_TRUE(wait_until_active(first.window));
    EXPECT_TRUE(is_viewable(first.window));
    if (step.navigates_to) {
      EXPECT_EQ(next_location(env.server), location(*step.navigates_to));
    }
  }

  // A body of another type is refused and reaches nothing: the next location is the right one.
  auto send = [&bus](std::vector<std::string> body) {
    std::vector<std::string> argv{"dbus-send",
                                  "--bus=" + bus.address(),
                                  "--print-reply",
                                  "--dest=com.ostrel.app.SingleInstance",
                                  "/com/ostrel/app/SingleInstance",
                                  "org.SingleInstance.DBus.ExecuteCallback"};
    argv.insert(argv.end(), body.begin(), body.end());
    return ts::run_command(argv);
  };
  const std::vector<std::vector<std::string>> wrong = {
      {"array:string:prog,ostrel://x#wrong"},
      {"array:string:prog,ostrel://x#wrong", "int32:5"},
      {"string:ostrel://x#wrong", "string:/"},
      {"array:string:prog,ostrel://x#wrong", "string:/", "string:extra"},
  };
  for (const auto& body : wrong) {
    auto sent = send(body);
    EXPECT_FALSE(sent.succeeded()) << body.back();
    EXPECT_THAT(sent.err, HasSubstr("org.freedesktop.DBus.Error.InvalidArgs")) << body.back();
  }
  auto right = send({"array:string:prog,ostrel://x#right", "string:/"});
  EXPECT_TRUE(right.succeeded()) << right.err;
  EXPECT_EQ(next_location(env.server), location("https://app.ostrel.com/#right"));
  first.close();
}

// The href of the next location the page reports that is `href`, or the last one seen.
std::string wait_for_location(ts::FixtureServer& server, const std::string& href) {
  std::string last = "none";
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    auto body = server.wait_report("location", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   end - std::chrono::steady_clock::now()));
    if (!body) break;
    last = json::parse(*body)["href"];
    if (last == href) break;
  }
  return last;
}

// A launch while the first instance is exiting (slowed by a sidecar that stays when its input
// ends, which the exit gives its grace period) is never lost: the exiting instance has given the
// name back, so the launch becomes the first instance and opens the link.
TEST(FirstInstance, ADeepLinkLaunchedWhileTheInstanceExitsOpens) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/single");
  env.server.route("/sidecar", [](const ts::HttpRequest&) {
    return ts::HttpResponse{.status = 200, .headers = {{"Content-Type", "text/plain"}}, .body = "linger"};
  });
  fakes::SessionBus bus;
  ts::TempDir install("ostrel-install"), records("ostrel-sidecar-records");
  const fs::path program = install.path() / "ostrel-desktop";
  fs::copy_file(build_paths::desktop_binary(), program);
  fs::copy_file(build_paths::fake_sidecar_binary(), install.path() / "ostrel-agent-bridge");
  ts::Environment set = on_bus(bus);
  set["FAKE_SIDECAR_DIR"] = records.path().string();

  for (auto delay : {0ms, 1000ms}) {
    SCOPED_TRACE(std::to_string(delay.count()) + " ms after the window closed");
    env.server.take_reports("location");
    env.server.take_reports("lingering");
    WindowedLaunch first(env, {.set = set, .program = program});
    ASSERT_TRUE(env.server.wait_report("lingering")) << first.process->stderr_text();
    ts::close_window(first.window);
    for (auto end = std::chrono::steady_clock::now() + 30s;
         !ts::windows_of_process(first.process->pid()).empty() && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(delay);
    ASSERT_EQ(::kill(first.process->pid(), 0), 0) << "the exit was over before the launch";

    const std::string target = "https://app.ostrel.com/#during-exit-" + std::to_string(delay.count());
    auto second = launch(env, {.args = {"ostrel://x#during-exit-" + std::to_string(delay.count())}, .set = set,
                               .program = program});
    EXPECT_EQ(wait_for_location(env.server, target), target) << "the link was lost\n" << second->stderr_text();
    auto first_status = first.process->wait_exit();
    ASSERT_TRUE(first_status);
    EXPECT_TRUE(first_status->exited_with(0)) << *first_status;

    // A launch that became the first instance has a window of its own to close.
    if (!second->wait_exit(0ms))
      if (auto window = ts::wait_for_window_of_process(second->pid())) ts::close_window(*window);
    auto second_status = second->wait_exit();
    ASSERT_TRUE(second_status);
    EXPECT_TRUE(second_status->exited_with(0)) << *second_status << "\n" << second->stderr_text();
  }
}

// A socket file such as a bus that died leaves behind: it exists, and nobody listens on it.
void leave_stale_socket(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("cannot bind " + path.string());
}

class UnusableBus : public testing::TestWithParam<std::string> {};

// Without a usable bus nothing guards the instance: every launch opens its window.
TEST_P(UnusableBus, BothLaunchesStart) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/single");
  ts::TempDir dir("ostrel-dead-bus");
  std::string address = GetParam();
  if (address == "@") {
    leave_stale_socket(dir.path() / "bus");
    address = fakes::SessionBus::address_of(dir.path() / "bus");
  }
  WindowedLaunch first(env, {.set = {{"DBUS_SESSION_BUS_ADDRESS", address}}});
  WindowedLaunch second(env, {.set = {{"DBUS_SESSION_BUS_ADDRESS", address}}});
  EXPECT_NE(first.window, second.window);
  second.close();
  first.close();
}

// "@": a socket nobody listens on.
INSTANTIATE_TEST_SUITE_P(, UnusableBus, testing::Values("not an address", "@"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param == "@" ? std::string("NobodyListens") : std::string("Malformed");
                         });

}  // namespace
