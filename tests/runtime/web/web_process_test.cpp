// A web view whose web process ends, as the kernel's out-of-memory killer ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <shell/log.hpp>

#include "web_process_recovery.hpp"
#include "web_test_app.hpp"

namespace {

using webtest::Json;
using webtest::WebTestApp;

// Ends the web processes below this process (WebKit names them in /proc, cut to 15 bytes).
int kill_web_processes() {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string dir = entry.path().filename().string();
    if (dir.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size()) continue;
    const pid_t pid = std::stoi(dir);
    name[pid] = text.substr(open + 1, close - open - 1);
    parent[pid] = std::atoi(text.c_str() + close + 4);  // after ") S "
  }
  int killed = 0;
  for (const auto& [pid, comm] : name) {
    if (!comm.starts_with("WebKitWebProces")) continue;
    for (pid_t up = parent[pid]; up > 1; up = parent[up])
      if (up == getpid()) {
        killed += ::kill(pid, SIGKILL) == 0;
        break;
      }
  }
  return killed;
}

TEST(WebProcess, AnEndedProcessIsReloadedAFewTimesThenTheViewIsLeftAsItIs) {
  std::vector<std::string> records;
  shell::log::set_sink([&records](shell::log::Level, std::string_view target, std::string_view text) {
    if (target == "shell::web_process") records.emplace_back(text);
  });
  auto& t = WebTestApp::get();
  const std::string label = "test-ending";
  shell::Window* w = t.open(label);
  // The page holds its window open; that listener goes with the page's process.
  t.run(label, "return await __SHELL_INTERNALS__.invoke('plugin:event|listen', {event: 'shell://close-requested', "
               "target: {kind: 'Window', label: '" + label + "'}, handler: 1});");

  for (int end = 0; end <= shell::web_process_reloads_allowed; ++end) {
    t.expect_load(label);
    ASSERT_GT(kill_web_processes(), 0) << "end " << end;
    ASSERT_TRUE(t.pump_until([&] { return records.size() == size_t(end) + 1; })) << "end " << end;
    if (end < shell::web_process_reloads_allowed) {
      EXPECT_NE(records.back().find("; reloading"), std::string::npos) << records.back();
      ASSERT_TRUE(t.wait_loaded(label)) << "end " << end;
      EXPECT_EQ(t.run(label, "return location.pathname;"), "/blank.html");
    } else {
      // The handler that wrote the record has returned: a reload would be under way now.
      EXPECT_FALSE(webkit_web_view_is_loading(w->view)) << records.back();
      EXPECT_NE(records.back().find("so left blank"), std::string::npos) << records.back();
    }
  }
  // Nothing of the page is left to hold the window: the user can close it.
  w->request_close();
  EXPECT_TRUE(t.pump_until([&] { return t.app().window(label) == nullptr; }));
  shell::log::set_sink(nullptr);
}

}  // namespace
