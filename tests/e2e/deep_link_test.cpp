// Deep links with the real program: the link of a launch, and the scheme's registration with the
// real desktop tools in the program's home, which then start the program for a link even from a
// path that needs escaping in the desktop entry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "build_paths.hpp"
#include "desktop_environment.hpp"
#include "fakes.hpp"
#include "support/command.hpp"
#include "support/files.hpp"
#include "support/x11.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ts = testsupport;

// `app`, where the test started the program itself, is described when no page loads.
std::string loaded_href(ts::FixtureServer& server, ts::Process* app = nullptr) {
  auto body = server.wait_report("load");
  if (!body) {
    std::string why = "the page did not load";
    if (app) {
      auto status = app->wait_exit(0ms);
      why += "; the program " + (status ? ts::describe(*status) : std::string("still runs")) + "; its standard error:\n" +
             app->stderr_text();
    }
    throw std::runtime_error(why);
  }
  return json::parse(*body).at("href").get<std::string>();
}

std::optional<ts::WindowId> active_window() {
  auto r = ts::run_command({"xdotool", "getactivewindow"});
  if (!r.succeeded()) return std::nullopt;
  return std::stoul(r.out);
}

// Focus comes from the window manager a moment after the request: look again until it holds.
bool wait_for_focus(ts::WindowId window) {
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    if (active_window() == window) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

void close_and_wait(ts::Process& app) {
  for (auto window : ts::windows_of_process(app.pid())) ts::close_window(window);
  auto status = app.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << app.stderr_text();
}

TEST(DeepLinks, TheLinkOfALaunchOpensTheHostedApplicationThere) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/deeplink");
  fakes::SessionBus bus;  // a bus of its own: no other test's instance is ever found
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string href;
  };
  const std::vector<Case> cases = {
      {"a query", {"ostrel://x?tab=1"}, "https://app.ostrel.com/?tab=1"},
      {"a fragment only", {"ostrel://x#top"}, "https://app.ostrel.com/#top"},
      {"host and path are not used", {"ostrel://anything/path?x=1#y"}, "https://app.ostrel.com/?x=1#y"},
      {"neither: the start page", {"ostrel://open"}, "https://app.ostrel.com/"},
      {"another scheme", {"https://app.ostrel.com/?tab=2"}, "https://app.ostrel.com/"},
      {"two arguments", {"ostrel://x?tab=3", "ostrel://y?tab=4"}, "https://app.ostrel.com/"},
      {"not a URL", {"ostrel x?tab=5"}, "https://app.ostrel.com/"},
  };
  for (const auto& c : cases) {
    auto app = env.start(c.args, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    EXPECT_EQ(loaded_href(env.server, app.get()), c.href) << c.name;
    auto window = ts::wait_for_window_of_process(app->pid());
    ASSERT_TRUE(window) << c.name;
    EXPECT_TRUE(wait_for_focus(*window)) << c.name;
    close_and_wait(*app);
    // Only the one document was loaded.
    EXPECT_TRUE(env.server.take_reports("load").empty()) << c.name;
  }
}

TEST(DeepLinks, TheDesktopStartsTheProgramFromAPathThatNeedsEscaping) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/deeplink");
  fakes::SessionBus bus;
  ts::TempDir install("ostrel-install");
  // GIO of GLib 2.74 refuses an entry whose program path holds '%' (it looks for the program
  // before expanding "%%"), so this path carries the other characters that need escaping.
  const fs::path dir = install.path() / "Ostrel \"dev\" $HOME build";
  fs::create_directories(dir);
  const fs::path program = dir / "ostrel-desktop";
  fs::copy_file(build_paths::desktop_binary(), program);

  ts::Environment overrides = env.home.environment();
  overrides["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  const ts::Environment desktop = ts::inherited_environment(overrides);
  ts::Process first(env.net.wrap({program.string()}), desktop);
  EXPECT_EQ(loaded_href(env.server), "https://app.ostrel.com/");

  // The first start registered the scheme with the desktop's own tools in its home.
  const fs::path entry = env.home.data_dir() / "applications/ostrel-desktop-handler.desktop";
  ASSERT_TRUE(ts::wait_for_window_of_process(first.pid()));
  EXPECT_EQ(ts::read_file(entry),
            "[Desktop Entry]\nType=Application\nName=Ostrel\nExec=\"" + install.path().string() +
                "/Ostrel \\\\\"dev\\\\\" \\\\$HOME build/ostrel-desktop\" %u\nTerminal=false\n"
                "MimeType=x-scheme-handler/ostrel\nNoDisplay=true\n");
  ts::Process query({"xdg-mime", "query", "default", "x-scheme-handler/ostrel"}, desktop);
  ASSERT_TRUE(query.wait_exit());
  EXPECT_EQ(query.stdout_text(), "ostrel-desktop-handler.desktop\n");

  // The desktop opens a link with the program from that entry.
  ts::Process open(env.net.wrap({"gio", "open", "ostrel://x?tab=7"}), desktop);
  auto opened = open.wait_exit();
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->exited_with(0)) << *opened << open.stderr_text();
  EXPECT_EQ(loaded_href(env.server), "https://app.ostrel.com/?tab=7");

  // The program the desktop started (a second process, or, where a running instance takes the
  // link over, none) ends with its windows.
  for (auto window : ts::windows_with_title("Ostrel")) ts::close_window(window);
  auto status = first.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << first.stderr_text();
}

// Anything at the desktop entry's path but a regular file, or at the end of its link, is left as
// it is, and start-up goes on.
TEST(DeepLinks, ADesktopEntryThatIsNoRegularFileLeavesStartUpAlone) {
  struct Case {
    const char* kind;
    std::function<void(const fs::path&)> make;
    bool linked;
    fs::file_type type;
  };
  const auto directory = [](const fs::path& p) { fs::create_directories(p / "inside"); };
  // Without a writer, opening it to read would wait for ever.
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  const Case cases[] = {
      {"a directory", directory, false, fs::file_type::directory},
      {"a FIFO", fifo, false, fs::file_type::fifo},
      {"a link to a FIFO", fifo, true, fs::file_type::fifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/deeplink");
    fakes::SessionBus bus;
    const fs::path entry = env.home.data_dir() / "applications/ostrel-desktop-handler.desktop";
    fs::create_directories(entry.parent_path());
    const fs::path node = c.linked ? env.home.path() / "masked" : entry;
    c.make(node);
    if (c.linked) fs::create_symlink(node, entry);
    auto app = env.start({"ostrel://x?tab=9"}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    EXPECT_EQ(loaded_href(env.server), "https://app.ostrel.com/?tab=9");
    auto window = ts::wait_for_window_of_process(app->pid());
    ASSERT_TRUE(window) << app->stderr_text();
    close_and_wait(*app);
    EXPECT_EQ(fs::symlink_status(node).type(), c.type);
    EXPECT_EQ(fs::is_symlink(entry), c.linked);
  }
}

}  // namespace
