// The agent bridge end to end: the shipped program, copied beside the stand-in sidecar, serving a
// page that calls the bridge's commands through the real channel.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "build_paths.hpp"
#include "desktop_environment.hpp"
#include "fakes.hpp"
#include "support/command.hpp"
#include "support/eventually.hpp"
#include "support/proc_stat.hpp"
#include "support/temp_dir.hpp"
#include "support/x11.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ts = testsupport;

const std::string default_title = "Choose the folder your AI agent works in";
const json stopped = {{"err", {{"code", "agent_error"}, {"message", "The AI agent bridge stopped"}}}};

// A sidecar that is a wrapper: it writes down its process id and starts, without exec, an agent
// that writes down its own and never reads its input.
const char* const never_reading_sidecar = R"(#!/bin/sh
echo $$ >>"$FAKE_SIDECAR_DIR/started"
sh -c 'echo $$ >>"$FAKE_SIDECAR_DIR/agents"; exec sleep 100000'
)";

// An installation in a directory of its own: bin/ostrel-desktop, and the sidecar beside it if asked.
struct Installation {
  ts::TempDir root{"ostrel-install"};
  ts::TempDir records{"ostrel-sidecar-records"};

  // With the sidecar come an adapter beside it and the instructions file where an installation in
  // <root>/bin keeps its resources. The stand-in sidecar unless `script` is given.
  explicit Installation(bool with_sidecar, const char* script = nullptr) {
    fs::create_directories(bin());
    fs::copy_file(build_paths::desktop_binary(), bin() / "ostrel-desktop");
    if (!with_sidecar) return;
    if (script) {
      std::ofstream(sidecar()) << script;
      fs::permissions(sidecar(), fs::perms::owner_all);
    } else {
      fs::copy_file(build_paths::fake_sidecar_binary(), sidecar());
    }
    std::ofstream(bin() / "codex-acp").put('\n');
    fs::create_directories(instructions().parent_path());
    std::ofstream(instructions()) << "# instructions\n";
  }
  fs::path instructions() const { return root.path() / "lib/Ostrel/agent/OSTREL.md"; }
  fs::path bin() const { return root.path() / "bin"; }
  fs::path sidecar() const { return bin() / "ostrel-agent-bridge"; }

  std::unique_ptr<ts::Process> start(const e2e::DesktopEnvironment& env, ts::Environment extra = {}) const {
    ts::Environment vars = env.home.environment();
    vars["FAKE_SIDECAR_DIR"] = records.path().string();
    for (auto& [name, value] : extra) vars[name] = value;
    return std::make_unique<ts::Process>(env.net.wrap({(bin() / "ostrel-desktop").string()}),
                                         ts::inherited_environment(vars));
  }

  std::string read(const std::string& name) const {
    std::ifstream in(records.path() / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string transcript(int pid) const { return read(std::to_string(pid) + ".in"); }
  // The process ids a sidecar script wrote down to a file, one a line.
  std::vector<int> pids(const std::string& name) const {
    std::vector<int> out;
    std::istringstream in(read(name));
    for (int pid; in >> pid;) out.push_back(pid);
    return out;
  }
  std::vector<int> started() const { return pids("started"); }
  // The stand-in's lifecycle lines for one process: "start", "eof", "exit".
  std::vector<std::string> lifecycle(int pid) const {
    std::vector<std::string> out;
    std::istringstream in(read("lifecycle.log"));
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(std::to_string(pid) + " ")) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
};

json report(ts::FixtureServer& server, const std::string& name) {
  auto body = server.wait_report(name);
  if (!body) throw std::runtime_error("no report " + name + "; failures: " + json(server.take_reports("failure")).dump());
  return json::parse(*body);
}

void serve_scenario(ts::FixtureServer& server, const std::string& name) {
  server.route("/scenario", [name](const ts::HttpRequest&) {
    return ts::HttpResponse{.status = 200, .headers = {{"Content-Type", "text/plain"}}, .body = name};
  });
}

std::string echo_line(int id, const std::string& rest = R"("context":{})", const std::string& params = "{}") {
  return R"({"action":"echo",)" + rest + R"(,"id":)" + std::to_string(id) + R"(,"params":)" + params + "}";
}

TEST(AgentBridgeEndToEnd, RequestsRepliesEventsErrorsRestartAndStopAtExit) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/agent");
  serve_scenario(env.server, "protocol");
  Installation install(true);
  auto app = install.start(env);
  json r = report(env.server, "protocol");

  EXPECT_EQ(r["info"], (json{{"ok", {{"available", true}, {"event", "ai-bridge-event"}, {"pickFolder", true}, {"protocol", 1}}}}));

  // Ids 1, 2 and 3 reach one process, as exact lines; absent and null arguments both read as {}.
  const int first_pid = r["first"]["ok"]["pid"];
  EXPECT_EQ(r["first"]["ok"]["line"], echo_line(1));
  EXPECT_EQ(r["second"]["ok"]["line"], echo_line(2));
  EXPECT_EQ(r["third"]["ok"]["line"], echo_line(3, R"("context":"text")", R"([1,"two"])"));
  EXPECT_EQ(r["second"]["ok"]["pid"], first_pid);
  EXPECT_EQ(r["third"]["ok"]["pid"], first_pid);
  EXPECT_TRUE(install.transcript(first_pid).starts_with(echo_line(1) + "\n" + echo_line(2) + "\n" +
                                                        echo_line(3, R"("context":"text")", R"([1,"two"])") + "\n"))
      << install.transcript(first_pid);

  // Two held calls answered newest first, an event between the answers; each call got its own.
  const json& held = r["held"];
  EXPECT_EQ(held["a"]["ok"]["params"], (json{{"announce", true}, {"tag", "A"}}));
  EXPECT_EQ(held["b"]["ok"]["params"], (json{{"announce", true}, {"tag", "B"}}));
  const json released = held["released"]["ok"]["released"];
  ASSERT_EQ(released.size(), 2u) << r.dump();
  EXPECT_EQ((std::set<int>{held["a"]["ok"]["held"], held["b"]["ok"]["held"]}), (std::set<int>{4, 5})) << held.dump();
  ASSERT_GE(r["events"].size(), 4u) << r.dump();
  EXPECT_EQ(r["events"][0], (json{{"event", "ai-bridge-event"}, {"payload", {{"held", released[1]}}}}));
  EXPECT_EQ(r["events"][1], (json{{"event", "ai-bridge-event"}, {"payload", {{"held", released[0]}}}}));
  EXPECT_EQ(r["events"][2], (json{{"event", "ai-bridge-event"},
                                   {"payload", {{"between", released[0]}, {"next", released[1]}}}}));

  // The sidecar's error values arrive unchanged.
  EXPECT_EQ(r["failed"], (json{{"err", {{"code", "quota"}, {"detail", {1, 2.5, nullptr}}, {"message", "Out of credit"}}}}));
  EXPECT_EQ(r["failedPlain"], (json{{"err", "plain"}}));

  // A sidecar that exits without answering; the next call starts process number 2.
  EXPECT_EQ(r["exited"], stopped);
  EXPECT_EQ(r["abandoned"], stopped);
  const int second_pid = r["restarted"]["ok"]["pid"];
  EXPECT_NE(second_pid, first_pid);
  EXPECT_EQ(r["restarted"]["ok"]["line"], echo_line(11));
  EXPECT_EQ(install.lifecycle(first_pid), (std::vector<std::string>{"start", "exit"}));
  EXPECT_EQ(install.transcript(second_pid), echo_line(11) + "\n" +
                                                R"({"action":"report","context":{},"id":12,"params":{}})" "\n" +
                                                R"({"action":"ignore-eof","context":{},"id":13,"params":{}})" "\n");

  // Started from the task pool, whose threads block every signal, the sidecar still gets default
  // signals, no stray descriptors, the home directory to work in and its three variables.
  const json& sidecar = r["sidecar"]["ok"];
  EXPECT_EQ(sidecar["cwd"], env.home.path().string());
  EXPECT_EQ(sidecar["env"], (json{{"HOME", env.home.path().string()},
                                  {"OSTREL_ACP_CODEX", (install.bin() / "codex-acp").string()},
                                  {"OSTREL_INSTRUCTIONS_FILE", install.instructions().string()}}));
  EXPECT_EQ(sidecar["sigpipe"], "default");
  EXPECT_EQ(sidecar["blockedSignals"], 0);
  EXPECT_EQ(sidecar["fds"], json::array({0, 1, 2}));
  EXPECT_EQ(sidecar["ppid"], app->pid());

  // Closing the window ends the program; the sidecar, which ignores the end of its input, is killed.
  EXPECT_EQ(r["ignoring"], (json{{"ok", "ignoring"}}));
  auto window = ts::wait_for_window_of_process(app->pid());
  ASSERT_TRUE(window);
  const auto closing = std::chrono::steady_clock::now();
  ts::close_window(*window);
  auto status = app->wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << app->stderr_text();
  std::cout << "closing the window to program exit: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closing).count()
            << " ms\n";
  EXPECT_EQ(install.lifecycle(second_pid), (std::vector<std::string>{"start", "eof"}));
  EXPECT_NE(::kill(second_pid, 0), 0) << "the sidecar outlived the program";
}

TEST(AgentBridgeEndToEnd, TerminatingSignalsEndTheProgramThroughItsExitPath) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/agent");
  serve_scenario(env.server, "lingering");
  Installation install(true);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    auto app = install.start(env);
    json r = report(env.server, "lingering");
    ASSERT_EQ(r["ignoring"], (json{{"ok", "ignoring"}})) << r.dump();
    const pid_t sidecar = r["pid"];

    ASSERT_EQ(::kill(app->pid(), signal), 0);
    auto status = app->wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << app->stderr_text();
    // The exit path stopped the sidecar, which ignores the end of its input, by killing it.
    EXPECT_EQ(install.lifecycle(sidecar), (std::vector<std::string>{"start", "eof"}));
    if (::kill(sidecar, 0) == 0) {
      ADD_FAILURE() << "the sidecar outlived the program";
      ::kill(sidecar, SIGKILL);
    }
  }
}

// What a process holds, from /proc.
struct Holdings {
  size_t threads = 0, descriptors = 0, children = 0;
};

size_t entries(const fs::path& dir) {
  std::error_code ec;
  size_t n = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

Holdings holdings_of(pid_t pid) {
  Holdings h{.threads = entries("/proc/" + std::to_string(pid) + "/task"),
             .descriptors = entries("/proc/" + std::to_string(pid) + "/fd"),
             .children = 0};
  for (const auto& [child, stat] : ts::process_table())
    if (stat.parent == pid) ++h.children;
  return h;
}

std::ostream& operator<<(std::ostream& out, const Holdings& h) {
  return out << h.threads << " threads, " << h.descriptors << " descriptors, " << h.children << " children";
}

// A sidecar that never reads, flooded with 64 KiB requests: notifications still go out, each
// sidecar the bridge gives up on is stopped and reaped, so what the program holds stays bounded,
// and closing the window ends the program within the sidecar's grace period, with every process
// of every sidecar.
TEST(AgentBridgeEndToEnd, ASidecarThatStopsReadingHoldsUpNeitherNotificationsNorTheExit) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/agent");
  serve_scenario(env.server, "jammed");
  fakes::SessionBus bus;
  fakes::NotificationService service(bus);
  Installation install(true, never_reading_sidecar);
  auto app = install.start(env, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  report(env.server, "waiting");
  const Holdings before = holdings_of(app->pid());

  env.server.route("/gate/jam", [](const ts::HttpRequest&) { return ts::HttpResponse{.status = 200, .headers = {}, .body = ""}; });
  json r = report(env.server, "jammed");
  EXPECT_EQ(r["notified"], (json{{"ok", {{"shown", true}, {"sound", false}}}}));
  EXPECT_EQ(service.wait_call(0)["summary"], "While jammed") << "the notification never reached the service";

  // Each write gives up after its time limit and the next call starts another sidecar. After
  // three give-ups, what the program holds comes back near where it was: the current sidecar and
  // one in its grace period, each with two readers, three pipe ends and the readers' wake-up
  // descriptor, and the task that writes.
  const auto give_ups = std::chrono::steady_clock::now() + 90s;
  while (install.started().size() < 4 && std::chrono::steady_clock::now() < give_ups) std::this_thread::sleep_for(50ms);
  ASSERT_GE(install.started().size(), 4u) << "the bridge never gave up on a sidecar";
  auto bounded = [&before](const Holdings& now) {
    return now.children <= before.children + 2 && now.threads <= before.threads + 24 &&
           now.descriptors <= before.descriptors + 20;
  };
  Holdings now = holdings_of(app->pid());
  for (auto end = std::chrono::steady_clock::now() + 30s; !bounded(now) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
    now = holdings_of(app->pid());
  }
  EXPECT_TRUE(bounded(now)) << "before: " << before << "; after the give-ups: " << now;
  std::cout << "before the flood: " << before << "; after " << install.started().size() - 1
            << " give-ups: " << now << "\n";

  auto window = ts::wait_for_window_of_process(app->pid());
  ASSERT_TRUE(window);
  const auto closing = std::chrono::steady_clock::now();
  ts::close_window(*window);
  // The grace period and the kill, with room for a loaded machine; queued writes of 5 seconds each
  // would hold it for minutes.
  auto status = app->wait_exit(30s);
  ASSERT_TRUE(status) << "the program did not exit";
  EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << app->stderr_text();
  std::cout << "closing the window to program exit: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closing).count()
            << " ms\n";
  for (const char* kind : {"started", "agents"}) {
    for (int pid : install.pids(kind)) {
      // A process killed last may wait a moment for the system to collect it.
      if (!ts::eventually([pid] { return ::kill(pid, 0) != 0; }, 10s)) {
        ADD_FAILURE() << "process " << pid << " of a sidecar (" << kind << ") outlived the program";
        ::kill(pid, SIGKILL);
      }
    }
  }
}

// A line nested too deep is unreadable like any other: the bridge and the program go on.
TEST(AgentBridgeEndToEnd, DeeplyNestedSidecarLinesAreUnreadable) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/agent");
  serve_scenario(env.server, "deep");
  Installation install(true);
  auto app = install.start(env);
  json r = report(env.server, "deep");
  EXPECT_EQ(r["answered"], (json{{"ok", "answered"}}));
  EXPECT_EQ(r["events"], json::array({"after"}));
  // The same process answers the next call.
  ASSERT_TRUE(r["echoed"].is_number()) << r.dump();
  EXPECT_EQ(install.lifecycle(r["echoed"].get<int>()), (std::vector<std::string>{"start"}));

  auto window = ts::wait_for_window_of_process(app->pid());
  ASSERT_TRUE(window);
  ts::close_window(*window);
  auto status = app->wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << app->stderr_text();
}

// The chooser window of the program with exactly this title.
ts::WindowId chooser(pid_t pid, const std::string& title) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    for (auto w : ts::windows_of_process(pid))
      if (ts::window_title(w) == title) return w;
    std::this_thread::sleep_for(20ms);
  }
  throw std::runtime_error("no chooser titled \"" + title + "\"");
}

bool window_gone(pid_t pid, ts::WindowId window, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    auto windows = ts::windows_of_process(pid);
    if (std::find(windows.begin(), windows.end(), window) == windows.end()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Gives the chooser the keyboard and sends it `keys` until it closes. Other tests on the display
// map windows of their own, which can take the keyboard between two key presses; the keys are
// made so that sending them again does no harm.
void answer_chooser(pid_t pid, ts::WindowId window, const std::function<void()>& keys) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    ts::activate_window(window);
    // The window manager reports a window active a moment before the X server hands it the keyboard.
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      auto focused = ts::run_command({"xdotool", "getwindowfocus"});
      if (focused.succeeded() && std::stoul(focused.out) == window) break;
      std::this_thread::sleep_for(20ms);
    }
    keys();
    // Closing it is the answer, and then the keyboard does not move under the next keys.
    if (window_gone(pid, window, 10s)) return;
  }
  ts::save_screen_screenshot(build_paths::artifact_dir() / "folder-chooser-left-open.png");
  throw std::runtime_error("the chooser did not close; see folder-chooser-left-open.png");
}

// Picks a row of the folder the chooser opened in ("Home" the first, "End" the last) and opens it.
void choose_row(pid_t pid, ts::WindowId window, const std::string& row) {
  answer_chooser(pid, window, [&] { ts::press_keys(row + " alt+o"); });
}

TEST(AgentBridgeEndToEnd, MissingSidecarDirectoryAndFolderChooser) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/agent");
  serve_scenario(env.server, "absent");
  Installation install(false);

  // The chooser opens in the program's working directory, which holds two folders to choose from:
  // typing a path races the location entry's completion, moving in the list does not.
  ts::TempDir folders{"ostrel-folders"};
  const fs::path first = folders.path() / "first project", second = folders.path() / "second";
  fs::create_directory(first);
  fs::create_directory(second);
  const fs::path settings = env.home.config_dir() / "glib-2.0/settings/keyfile";
  fs::create_directories(settings.parent_path());
  std::ofstream(settings) << "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n";
  const fs::path cwd = fs::current_path();
  fs::current_path(folders.path());
  auto app = install.start(env, {{"GSETTINGS_BACKEND", "keyfile"}});
  fs::current_path(cwd);

  const json unavailable_info = {{"available", false}, {"event", "ai-bridge-event"}, {"pickFolder", true}, {"protocol", 1}};
  const json missing = {{"err", {{"code", "unavailable"}, {"message", "The AI agent bridge is missing from this installation"}}}};

  json absent = report(env.server, "absent");
  EXPECT_EQ(absent["info"], (json{{"ok", unavailable_info}}));
  EXPECT_EQ(absent["calls"], json::array({missing, missing}));

  fs::create_directory(install.sidecar());
  env.server.route("/gate/directory", [](const ts::HttpRequest&) { return ts::HttpResponse{.status = 200, .headers = {}, .body = ""}; });
  json directory = report(env.server, "directory");
  json available_info = unavailable_info;
  available_info["available"] = true;
  EXPECT_EQ(directory["info"], (json{{"ok", available_info}}));
  EXPECT_EQ(directory["call"],
            (json{{"err", {{"code", "unavailable"},
                           {"message", "Could not start the AI agent bridge: Permission denied (os error 13)"}}}}));

  // No title: the default one; a folder is chosen.
  EXPECT_EQ(report(env.server, "picking"), json::object());
  choose_row(app->pid(), chooser(app->pid(), default_title), "Home");
  EXPECT_EQ(report(env.server, "picked"), (json{{"ok", first.string()}}));

  // An empty title is a title; cancelled.
  EXPECT_EQ(report(env.server, "picking"), (json{{"title", ""}}));
  answer_chooser(app->pid(), chooser(app->pid(), ""), [] { ts::press_keys("Escape"); });
  EXPECT_EQ(report(env.server, "picked"), (json{{"ok", nullptr}}));

  // A null title: the default one; the chooser is closed.
  EXPECT_EQ(report(env.server, "picking"), (json{{"title", nullptr}}));
  ts::close_window(chooser(app->pid(), default_title));
  EXPECT_EQ(report(env.server, "picked"), (json{{"ok", nullptr}}));

  // Two at once: each call gets the answer of its own chooser.
  EXPECT_EQ(report(env.server, "picking"), (json{{"both", true}}));
  ts::WindowId first_chooser = chooser(app->pid(), "First folder");
  ts::WindowId second_chooser = chooser(app->pid(), "Second folder");
  choose_row(app->pid(), second_chooser, "End");
  choose_row(app->pid(), first_chooser, "Home");
  EXPECT_EQ(report(env.server, "picked"), (json{{"first", {{"ok", first.string()}}}, {"second", {{"ok", second.string()}}}}));

  ts::close_window(chooser(app->pid(), "Ostrel"));
  auto status = app->wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << app->stderr_text();
}

}  // namespace
