// The real program, end to end: one window on the hosted application, its page scripts, its
// size limits and user agent, and a clean exit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "build_paths.hpp"
#include "desktop_environment.hpp"
#include "desktop_launchers.hpp"
#include "fakes.hpp"
#include "popups.hpp"
#include "support/command.hpp"
#include "support/temp_dir.hpp"
#include "support/web_processes.hpp"
#include "support/x11.hpp"
#include "web_process_recovery.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace ts = testsupport;

const std::string user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 "
    "Safari/537.36 Edg/130.0.0.0";

json report(ts::FixtureServer& server, const std::string& name) {
  auto body = server.wait_report(name);
  if (!body) throw std::runtime_error("no report " + name);
  return json::parse(*body);
}

// Menus come and go without an event a test could wait on: look again until they match.
bool wait_for_popups(int expected) {
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    if (e2e::popup_count() == expected) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(MainWindow, ShowsTheHostedApplicationAndExitsCleanly) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/hosted");
  fakes::DesktopLaunchers launchers({{"xdg-open"}});
  const char* system_path = std::getenv("PATH");
  auto app = env.start({}, {{"PATH", launchers.path_variable(system_path ? system_path : "")}});

  // Loaded over https at the hosted URL; the marker is there before the page's first script,
  // and again after a reload.
  json first = report(env.server, "load");
  EXPECT_EQ(first["loads"], 1);
  EXPECT_EQ(first["href"], "https://app.ostrel.com/");
  EXPECT_EQ(first["early"]["marker"], R"({"platform":"linux","titleBar":"native"})");
  EXPECT_EQ(first["early"]["isShell"], true);
  EXPECT_EQ(first["userAgent"], user_agent);
  json second = report(env.server, "load");
  EXPECT_EQ(second["loads"], 2);
  EXPECT_EQ(second["early"]["marker"], R"({"platform":"linux","titleBar":"native"})");
  auto request = env.server.wait_request("/");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header("User-Agent"), user_agent);

  // An inner frame gets none of the desktop's globals.
  json frame = report(env.server, "frame");
  EXPECT_EQ(frame["marker"], "undefined");
  EXPECT_EQ(frame["internals"], "undefined");
  EXPECT_EQ(frame["isShell"], "undefined");

  // One window, titled "Ostrel" whatever the page calls itself, 1280 x 800 inside.
  auto window = ts::wait_for_window_of_process(app->pid());
  ASSERT_TRUE(window);
  EXPECT_EQ(ts::windows_of_process(app->pid()).size(), 1u);
  EXPECT_EQ(ts::window_title(*window), "Ostrel");
  auto geometry = ts::window_geometry(*window);
  EXPECT_EQ(geometry.width, 1280);
  EXPECT_EQ(geometry.height, 800);
  ts::activate_window(*window);

  // Right click: no menu on plain text, the web view's menu in a text field.
  const int popups = e2e::popup_count();
  ts::right_click_at(geometry.x + 60, geometry.y + 55);
  json on_text = report(env.server, "contextmenu");
  EXPECT_EQ(on_text["target"], "text");
  EXPECT_EQ(on_text["prevented"], true);
  EXPECT_EQ(e2e::popup_count(), popups);
  ts::right_click_at(geometry.x + 60, geometry.y + 135);
  json on_field = report(env.server, "contextmenu");
  EXPECT_EQ(on_field["target"], "field");
  EXPECT_EQ(on_field["prevented"], false);
  EXPECT_TRUE(wait_for_popups(popups + 1)) << "the text field's context menu did not appear";
  ts::press_keys("Escape");
  EXPECT_TRUE(wait_for_popups(popups));

  // A link to another site is taken from the page and handed to the desktop's browser: the
  // document stays where it is.
  ts::click_at(geometry.x + 60, geometry.y + 212);
  json click = report(env.server, "outside-click");
  EXPECT_EQ(click["prevented"], true);
  EXPECT_EQ(click["href"], "https://app.ostrel.com/");
  EXPECT_EQ(launchers.wait_calls(1)[0].args, std::vector<std::string>{"https://outside.example/elsewhere"});
  EXPECT_EQ(ts::windows_of_process(app->pid()).size(), 1u);

  ts::save_window_screenshot(*window, build_paths::artifact_dir() / "main-window.png");

  // The window cannot be made smaller than 900 x 600.
  ts::run_command({"xdotool", "windowsize", std::to_string(*window), "400", "300"});
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    geometry = ts::window_geometry(*window);
    if (geometry.width != 1280) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(geometry.width, 900);
  EXPECT_EQ(geometry.height, 600);

  ts::close_window(*window);
  auto status = app->wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << app->stderr_text();

  // Website data lives in the application's own data directory, private to the user, with the
  // cookies in a plain-text file.
  const auto data = env.home.data_dir() / "com.ostrel.app";
  EXPECT_EQ(std::filesystem::status(data).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  std::ifstream cookies(data / "cookies");
  std::string text((std::istreambuf_iterator<char>(cookies)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("kept\tacross-restarts"), std::string::npos) << text;
}

// Every frame can post script messages, a frame of another site included, and with any key.
TEST(MainWindow, ADeeplyNestedScriptMessageFromAForeignFrameIsRefusedAsUnreadable) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/hostile");
  auto app = env.start();

  json posted = report(env.server, "posted");
  json error = report(env.server, "console-error");
  // The first bracket too many: the message's own object, then 128 arrays.
  const int column = posted["headLength"].get<int>() + 128;
  EXPECT_EQ(error, json::array({"parse error at line 1, column " + std::to_string(column) +
                                ": nesting deeper than 128 levels"}));

  auto window = ts::wait_for_window_of_process(app->pid());
  ASSERT_TRUE(window);
  ts::close_window(*window);
  auto status = app->wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << app->stderr_text();
  EXPECT_EQ(app->stderr_text().find("__SHELL_INVOKE_KEY__"), std::string::npos) << "the message was dispatched";
}

void close_and_expect_clean_exit(ts::Process& app) {
  auto window = ts::wait_for_window_of_process(app.pid());
  ASSERT_TRUE(window);
  ts::close_window(*window);
  auto status = app.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << app.stderr_text();
}

TEST(MainWindow, ThePageComesBackWhenItsWebProcessIsKilled) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/crash");
  auto app = env.start();
  EXPECT_EQ(report(env.server, "load")["href"], "https://app.ostrel.com/");
  ASSERT_FALSE(ts::kill_web_processes_below(app->pid()).empty());
  EXPECT_EQ(report(env.server, "load")["href"], "https://app.ostrel.com/") << "the window stayed blank";
  close_and_expect_clean_exit(*app);
}

TEST(MainWindow, APageWhoseWebProcessEndsAtEveryLoadIsReloadedAFewTimesAndADeepLinkStillLoadsIt) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/crash");
  fakes::SessionBus bus;
  const ts::Environment on_bus{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
  auto app = env.start({}, on_bus);
  // The first load, then each reload: the process ends again every time.
  for (int load = 0; load <= shell::web_process_reloads_allowed; ++load) {
    auto loaded = env.server.wait_report("load");
    ASSERT_TRUE(loaded) << "load " << load;
    EXPECT_EQ(json::parse(*loaded)["href"], "https://app.ostrel.com/") << "load " << load;
    ASSERT_FALSE(ts::kill_web_processes_below(app->pid()).empty()) << "load " << load;
  }
  // Left blank now (that no reload follows is shown by the runtime's own test, which can see the
  // web view). A deep link still loads the application.
  auto second = env.start({"ostrel://x?after=the-last-end"}, on_bus);
  auto handed_over = second->wait_exit();
  ASSERT_TRUE(handed_over);
  EXPECT_TRUE(handed_over->exited_with(0)) << *handed_over << "\n" << second->stderr_text();
  EXPECT_EQ(report(env.server, "load")["href"], "https://app.ostrel.com/?after=the-last-end");
  close_and_expect_clean_exit(*app);
}

// GTK takes the number format from the environment; scripts the runtime writes must not.
TEST(MainWindow, MouseBackAndForwardWorkUnderALocaleWithADecimalComma) {
  ts::TempDir locales("ostrel-locales");
  const std::string locale_dir = (locales.path() / "de_DE.UTF-8").string();
  ts::run_checked({"localedef", "-i", "de_DE", "-f", "UTF-8", locale_dir});
  const ts::Environment german{
      {"LOCPATH", locales.path().string()}, {"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""}, {"LC_NUMERIC", ""}};
  ASSERT_EQ(ts::run_checked({"env", "LOCPATH=" + locales.path().string(), "LC_ALL=", "LC_NUMERIC=",
                             "LANG=de_DE.UTF-8", "printf", "%.1f", "1"}),
            "1,0")
      << "the locale writes no decimal comma";

  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/history");
  auto app = env.start({}, german);
  auto shown = [&]() -> std::string {
    auto body = env.server.wait_report("shown");
    return body ? json::parse(*body)["path"].get<std::string>() : "nothing";
  };
  ASSERT_EQ(shown(), "/") << app->stderr_text();
  auto window = ts::wait_for_window_of_process(app->pid());
  ASSERT_TRUE(window);
  ts::activate_window(*window);
  auto geometry = ts::window_geometry(*window);
  // The first page is a link to the second.
  ts::click_at(geometry.x + 99, geometry.y + 75);
  ASSERT_EQ(shown(), "/second.html");

  ts::click_at(geometry.x + 101, geometry.y + 77, 8);
  EXPECT_EQ(shown(), "/") << "the back button did nothing";
  ts::click_at(geometry.x + 103, geometry.y + 79, 9);
  EXPECT_EQ(shown(), "/second.html") << "the forward button did nothing";
  close_and_expect_clean_exit(*app);
}

TEST(MainWindow, WithoutADisplayTheProgramFailsAtOnce) {
  ts::TempHome home;
  ts::Environment env = home.environment();
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  ts::Process app({build_paths::desktop_binary()}, ts::inherited_environment(env));
  auto status = app.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited_with(101)) << *status;
  EXPECT_TRUE(app.stderr_text().starts_with("Failed to initialize gtk backend!: ")) << app.stderr_text();
}

}  // namespace
