// Desktop notifications and the launcher badge, from the hosted page through the real channel of
// the shipped program, against a notification service and launcher libraries of the test's own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "build_paths.hpp"
#include "command_runner.hpp"
#include "desktop_environment.hpp"
#include "fakes.hpp"
#include "support/temp_dir.hpp"
#include "support/x11.hpp"

namespace {

using nlohmann::json;
namespace ts = testsupport;
namespace fs = std::filesystem;

const std::string no_hints = "@a{sv} {}";
const std::string sound_hint = "{'sound-name': <'message-new-instant'>}";

// `n` characters of one, two, three and four bytes in UTF-8, in turn.
std::string chars(size_t n) {
  static const char* cycle[] = {"a", "\u00e9", "\u4e2d", "\U0001F600"};
  std::string s;
  for (size_t i = 0; i < n; ++i) s += cycle[i % 4];
  return s;
}
const std::string ellipsis = "\u2026";

// A Notify call as the service must receive it from this program.
json notify_call(const std::string& summary, const std::string& body, const std::string& hints) {
  return {{"signature", "(susssasa{sv}i)"}, {"app_name", "ostrel-desktop"}, {"replaces_id", 0},
          {"app_icon", "ostrel-desktop"},   {"summary", summary},            {"body", body},
          {"actions", json::array()},       {"hints", hints},                {"expire_timeout", -1}};
}

json without_sender(json call) {
  call.erase("sender");
  return call;
}

std::string outcome(bool shown, bool sound) {
  return std::string("resolve {\"shown\":") + (shown ? "true" : "false") + ",\"sound\":" + (sound ? "true" : "false") +
         "}";
}

std::string rejected(const std::string& key, const std::string& command, const std::string& reason) {
  return "reject " + json("invalid args `" + key + "` for command `" + command + "`: " + reason).dump();
}

// The program on the command-runner page, with extra environment, up to its first window.
struct RunningProgram {
  e2e::DesktopEnvironment env{build_paths::fixtures_dir() / "e2e/commands"};
  e2e::CommandRunner page{env.server};
  std::unique_ptr<ts::Process> process;
  ts::WindowId window = 0;

  explicit RunningProgram(ts::Environment extra) {
    process = env.start({}, std::move(extra));
    page.wait_ready();
    auto w = ts::wait_for_window_of_process(process->pid());
    if (!w) throw std::runtime_error("no main window: " + process->stderr_text());
    window = *w;
  }

  // Closes the main window as the user would and waits for a clean exit.
  void close() {
    ts::close_window(window);
    auto status = process->wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << process->stderr_text();
    // A D-Bus message or launcher call built wrongly shows as a toolkit critical here.
    EXPECT_EQ(process->stderr_text().find("CRITICAL"), std::string::npos) << process->stderr_text();
  }
};

struct NotifyCase {
  std::string name;
  bool focused;
  json args;
  std::string answer;
  std::optional<json> sent;  // the Notify call that must follow, if any
};

TEST(DesktopNotifications, DecisionTableThroughThePage) {
  fakes::SessionBus bus;
  fakes::NotificationService service(bus);
  RunningProgram program({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ts::Process other({"xmessage", "-title", "Another application", "Not the program"});
  auto other_window = ts::wait_for_window_with_title("Another application");
  ASSERT_TRUE(other_window);

  const std::string notify = "desktop_notify";
  const std::vector<NotifyCase> cases = {
      // The user looks at the program: only a forced notification goes out.
      {"focused", true, {{"title", "Hello"}, {"sound", true}}, outcome(false, false), {}},
      {"focused, force false", true, {{"title", "Hello"}, {"body", "b"}, {"force", false}}, outcome(false, false), {}},
      {"focused, forced", true, {{"title", "  Forced  "}, {"body", " Body "}, {"force", true}}, outcome(true, false),
       notify_call("Forced", "Body", no_hints)},
      {"focused, forced with sound", true, {{"title", "Ring"}, {"force", true}, {"sound", true}}, outcome(true, true),
       notify_call("Ring", "", sound_hint)},
      {"focused, forced, blank title", true, {{"title", " \n\t\r\n "}, {"force", true}, {"sound", true}},
       outcome(false, false), {}},
      // Elsewhere: shown, clipped, with or without a body and a sound.
      {"plain", false, {{"title", "Plain"}}, outcome(true, false), notify_call("Plain", "", no_hints)},
      {"everything explicit and null", false,
       {{"title", "Quiet"}, {"body", nullptr}, {"force", false}, {"sound", false}}, outcome(true, false),
       notify_call("Quiet", "", no_hints)},
      {"blank body, sound", false, {{"title", "Sound"}, {"body", "\u000b\u0085\u3000 \u2028"}, {"sound", true}},
       outcome(true, true), notify_call("Sound", "", sound_hint)},
      {"121 and 401 characters", false,
       {{"title", " \t" + chars(121) + "\n "}, {"body", "\n" + chars(401) + "\u0085"}}, outcome(true, false),
       notify_call(chars(119) + ellipsis, chars(399) + ellipsis, no_hints)},
      {"120 and 400 characters", false,
       {{"title", "\u3000" + chars(120) + " "}, {"body", "\u000b" + chars(400) + "\u00a0"}}, outcome(true, false),
       notify_call(chars(120), chars(400), no_hints)},
      {"119 characters", false, {{"title", chars(119)}, {"body", "x"}}, outcome(true, false),
       notify_call(chars(119), "x", no_hints)},
      {"title of exotic white space", false, {{"title", "\u2028\u00a0\u1680\u205f"}, {"sound", true}},
       outcome(false, false), {}},
      // Bad input is the command table's, and goes nowhere.
      {"no title", false, json::object(), rejected("title", notify, "command desktop_notify missing required key title"),
       {}},
      {"numeric title", false, {{"title", 5}}, rejected("title", notify, "invalid type: integer `5`, expected a string"),
       {}},
      {"null title", false, {{"title", nullptr}}, rejected("title", notify, "invalid type: null, expected a string"), {}},
      {"numeric body", false, {{"title", "x"}, {"body", 3}},
       rejected("body", notify, "invalid type: integer `3`, expected a string"), {}},
      {"text force", false, {{"title", "x"}, {"force", "yes"}},
       rejected("force", notify, "invalid type: string \"yes\", expected a boolean"), {}},
      {"numeric sound", false, {{"title", "x"}, {"sound", 1}},
       rejected("sound", notify, "invalid type: integer `1`, expected a boolean"), {}},
      {"last", false, {{"title", "Last"}, {"body", "Done"}}, outcome(true, false), notify_call("Last", "Done", no_hints)},
  };

  std::vector<json> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ts::activate_window(c.focused ? program.window : *other_window);
    EXPECT_EQ(program.page.call(notify, c.args, c.focused), c.answer);
    if (c.sent) expected.push_back(*c.sent);
  }

  // Sent in order, so the last call received closes the list: nothing else went out.
  std::vector<json> received;
  for (unsigned i = 0; i < expected.size(); ++i) received.push_back(service.wait_call(i));
  ASSERT_EQ(service.calls().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(without_sender(received[i]), expected[i]) << "call " << i;
    EXPECT_EQ(received[i]["sender"], received[0]["sender"]) << "one shared connection";
  }
  program.close();
}

TEST(DesktopNotifications, NeitherAMissingServiceNorASilentOneHoldsTheAnswer) {
  fakes::SessionBus bus;
  RunningProgram program({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  EXPECT_EQ(program.page.call("desktop_notify", {{"title", "Nobody listens"}, {"force", true}}), outcome(true, false));

  // A service that takes the call and never answers.
  fakes::NotificationService service(bus, fakes::NotificationService::Replies::Never);
  EXPECT_EQ(program.page.call("desktop_notify", {{"title", "Second"}, {"force", true}, {"sound", true}}),
            outcome(true, true));
  EXPECT_EQ(without_sender(service.wait_call(0)), notify_call("Second", "", sound_hint));
  EXPECT_EQ(program.page.call("desktop_notify", {{"title", "Third"}, {"force", true}}), outcome(true, false));
  program.close();
}

TEST(DesktopNotifications, ASilentServiceHoldsUpNoLaterNotification) {
  fakes::SessionBus bus;
  fakes::NotificationService service(bus, fakes::NotificationService::Replies::Never);
  RunningProgram program({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  const std::vector<std::string> titles = {"One", "Two", "Three", "Four"};
  for (const auto& title : titles)
    EXPECT_EQ(program.page.call("desktop_notify", {{"title", title}, {"force", true}}), outcome(true, false));
  // None is answered, yet the last arrives within one wait: waiting for each reply in turn would
  // hold every later one back by the bus's reply time limit.
  service.wait_call(unsigned(titles.size() - 1));
  auto calls = service.calls();
  ASSERT_EQ(calls.size(), titles.size());
  for (size_t i = 0; i < titles.size(); ++i)
    EXPECT_EQ(without_sender(calls[i]), notify_call(titles[i], "", no_hints)) << "in the order sent, call " << i;
  program.close();
}

// A socket where the session bus will be, that takes the program's connections and drops them,
// so its attempts fail; others' connections are dropped without being counted.
class RefusingBus {
 public:
  explicit RefusingBus(const fs::path& socket) : path_(socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0)
      throw std::runtime_error("cannot listen on " + socket.string());
  }
  ~RefusingBus() {
    ::close(fd_);
    fs::remove(path_);
  }
  // Waits for a connection from `pid` and drops it; false if none came.
  bool drop_connection_from(pid_t pid) {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 30000) != 1) return false;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      ucred cred{};
      socklen_t len = sizeof cred;
      bool from_pid = getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.pid == pid;
      ::close(client);
      if (from_pid) return true;
    }
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

TEST(DesktopNotifications, WithoutABusAtTheFirstNotificationEachOneConnectsAnew) {
  ts::TempDir dir("ostrel-late-bus");
  const fs::path socket = dir.path() / "bus";
  RunningProgram program({{"DBUS_SESSION_BUS_ADDRESS", fakes::SessionBus::address_of(socket)}});
  {
    RefusingBus refusing(socket);
    EXPECT_EQ(program.page.call("desktop_notify", {{"title", "First"}, {"force", true}}), outcome(true, false));
    // The shared connection fails, then the notification's own one.
    EXPECT_TRUE(refusing.drop_connection_from(program.process->pid()));
    EXPECT_TRUE(refusing.drop_connection_from(program.process->pid()));
  }
  fakes::SessionBus bus(socket);
  fakes::NotificationService service(bus);
  EXPECT_EQ(program.page.call("desktop_notify", {{"title", "Second"}, {"force", true}}), outcome(true, false));
  EXPECT_EQ(program.page.call("desktop_notify", {{"title", "Third"}, {"force", true}}), outcome(true, false));
  auto second = service.wait_call(0);
  auto third = service.wait_call(1);
  EXPECT_EQ(without_sender(second), notify_call("Second", "", no_hints));
  EXPECT_EQ(without_sender(third), notify_call("Third", "", no_hints));
  EXPECT_NE(second["sender"], third["sender"]) << "a connection of its own for each";
  program.close();
}

using Log = std::vector<std::string>;

TEST(LauncherBadge, CountsReachTheRunningLauncher) {
  // No libunity.so.4: the next name in line is taken, and the one after it never.
  fakes::LauncherLibraries launcher({{"libunity.so.6", fakes::LauncherVariant::Complete},
                                     {"libunity.so.9", fakes::LauncherVariant::Complete}});
  RunningProgram program(launcher.environment());
  const std::string badge = "desktop_set_badge";

  // Bad input is the command table's, and never reaches the launcher.
  struct BadCount {
    json args;
    std::string reason;
  };
  for (const auto& bad : std::vector<BadCount>{
           {json::object(), "command desktop_set_badge missing required key count"},
           {{{"count", -1}}, "invalid value: integer `-1`, expected u32"},
           {{{"count", 4294967296}}, "invalid value: integer `4294967296`, expected u32"},
           {{{"count", 1.5}}, "invalid type: floating point `1.5`, expected u32"},
           {{{"count", "5"}}, "invalid type: string \"5\", expected u32"},
       })
    EXPECT_EQ(program.page.call(badge, bad.args), rejected("count", badge, bad.reason)) << bad.args;

  struct Step {
    std::string name;
    bool running;
    json count;
    Log adds;  // what the launcher then sees
  };
  const std::vector<Step> steps = {
      {"not running", false, 5, {"load libunity.so.6", "get_default", "running false"}},
      {"running: the entry, then the count", true, 5,
       {"running true", "entry Ostrel.desktop", "set_count 5", "set_count_visible true"}},
      {"0 hides it", true, 0, {"running true", "set_count 0", "set_count_visible false"}},
      {"the largest count, intact", true, 4294967295u,
       {"running true", "set_count 4294967295", "set_count_visible true"}},
      {"stopped", false, 7, {"running false"}},
      {"running again: the same entry", true, 1, {"running true", "set_count 1", "set_count_visible true"}},
  };
  Log expected;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    launcher.set_running(step.running);
    EXPECT_EQ(program.page.call(badge, {{"count", step.count}}), "resolve null");
    expected.insert(expected.end(), step.adds.begin(), step.adds.end());
    EXPECT_EQ(launcher.wait_log(expected.size()), expected);
  }
  program.close();
  EXPECT_EQ(launcher.log(), expected);
}

TEST(LauncherBadge, ALibraryLackingAFunctionIsNotUsed) {
  // The first name that loads is the one: a complete library later in line is not tried.
  fakes::LauncherLibraries launcher({{"libunity.so.4", fakes::LauncherVariant::MissingAFunction},
                                     {"libunity.so.6", fakes::LauncherVariant::Complete}});
  launcher.set_running(true);
  RunningProgram program(launcher.environment());
  for (int count : {5, 0, 3}) EXPECT_EQ(program.page.call("desktop_set_badge", {{"count", count}}), "resolve null");
  EXPECT_EQ(launcher.wait_log(1), Log{"load libunity.so.4"});
  program.close();
  EXPECT_EQ(launcher.log(), Log{"load libunity.so.4"});
}

TEST(LauncherBadge, WithoutTheLibraryEveryCallSucceedsAndItIsLookedForOnce) {
  fakes::LauncherLibraries launcher({});
  ts::TempDir trace("ostrel-loader");
  auto environment = launcher.environment();
  environment["LD_DEBUG"] = "libs";
  environment["LD_DEBUG_OUTPUT"] = (trace.path() / "ld").string();
  RunningProgram program(environment);
  for (int count : {5, 0, 4}) EXPECT_EQ(program.page.call("desktop_set_badge", {{"count", count}}), "resolve null");
  program.close();

  // The loader's own account of every process of the program, one file each.
  std::string searches;
  for (const auto& file : fs::directory_iterator(trace.path())) {
    std::ifstream in(file.path());
    for (std::string line; std::getline(in, line);)
      if (line.find("find library=libunity") != std::string::npos) searches += line.substr(line.find("find")) + "\n";
  }
  EXPECT_EQ(searches,
            "find library=libunity.so.4 [0]; searching\n"
            "find library=libunity.so.6 [0]; searching\n"
            "find library=libunity.so.9 [0]; searching\n");
}

}  // namespace
