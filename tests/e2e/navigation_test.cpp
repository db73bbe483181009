// The real program's navigation policy end to end: other schemes and outside URLs reach fake
// desktop launchers, application URLs open as in-app tabs, and sized window.open calls become
// popup windows that stay connected to their opener.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "command_runner.hpp"
#include "desktop_environment.hpp"
#include "desktop_launchers.hpp"
#include "support/command.hpp"
#include "support/x11.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace ts = testsupport;

// Drives tests/fixtures/e2e/navigation/index.html through its /step queue.
class Driver {
 public:
  explicit Driver(ts::FixtureServer& server) : server_(server), steps_(server) {}

  json report(const std::string& name) {
    auto body = server_.wait_report(name);
    if (!body) throw std::runtime_error("no report " + name);
    return json::parse(*body);
  }

  // Runs a script in the page and gives its {value} or {thrown}.
  json run(const std::string& script) {
    steps_.queue(json{{"run", script}});
    return report("result");
  }

  // Runs a script in the page on a real click, as window.open needs.
  json run_on_click(ts::WindowId window, const std::string& script) {
    steps_.queue(json{{"arm", script}});
    if (report("result")["value"] != "armed") throw std::runtime_error("not armed");
    ts::activate_window(window);
    // A fresh spot each time: the pointer really moves before every click.
    ts::click_in_window(window, 300 + 10 * (clicks_++ % 20), 300);
    return report("clicked");
  }

 private:
  ts::FixtureServer& server_;
  e2e::CommandRunner steps_;
  int clicks_ = 0;
};

struct FrameExtents {
  int left = 0, top = 0;
};

FrameExtents frame_extents(ts::WindowId window) {
  std::ostringstream id;
  id << "0x" << std::hex << window;
  // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
  std::string out = ts::run_checked({"xprop", "-id", id.str(), "_NET_FRAME_EXTENTS"});
  FrameExtents e;
  int right = 0;
  if (std::sscanf(out.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d", &e.left, &right, &e.top) != 3)
    throw std::runtime_error("no frame extents: " + out);
  return e;
}

bool wait_until_gone(const std::string& title) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    if (ts::windows_with_title(title).empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::vector<std::string> launcher_targets(const fakes::DesktopLaunchers& launchers) {
  std::vector<std::string> out;
  for (const auto& call : launchers.calls()) out.push_back(call.args.empty() ? "" : call.args.back());
  return out;
}

TEST(Navigation, PolicyAndPopupWindowsOfTheMainWindow) {
  e2e::DesktopEnvironment env(OSTREL_FIXTURES_DIR "/e2e/navigation");
  fakes::DesktopLaunchers launchers({{"xdg-open"}});
  Driver page(env.server);
  const char* system_path = std::getenv("PATH");
  auto app = env.start({}, {{"PATH", launchers.path_variable(system_path ? system_path : "")}});

  EXPECT_EQ(page.report("load")["href"], "https://app.ostrel.com/");
  auto main = ts::wait_for_window_of_process(app->pid());
  ASSERT_TRUE(main);

  // A mailto: navigation is handed to the desktop, and the document stays where it is.
  json mailto = page.run(R"js(
    window.__document = 'first';
    location.href = 'mailto:someone@example.com?subject=Hi';
    return location.href;
  )js");
  EXPECT_EQ(mailto["value"], "https://app.ostrel.com/");
  EXPECT_EQ(launchers.wait_calls(1)[0].args, std::vector<std::string>{"mailto:someone@example.com?subject=Hi"});
  EXPECT_EQ(page.run("return [window.__document, location.href];")["value"],
            json::parse(R"(["first", "https://app.ostrel.com/"])"));

  // about:blank, blob: and data: documents load (here in frames, whose navigations are decided too).
  json frames = page.run(R"js(
    const load = async (src) => {
      const frame = document.createElement('iframe');
      frame.src = src;
      const loaded = new Promise((resolve) => frame.addEventListener('load', resolve));
      document.body.appendChild(frame);
      await loaded;
      try { return frame.contentDocument.body.textContent; } catch (error) { return 'loaded (opaque)'; }
    };
    const blob = URL.createObjectURL(new Blob(['from a blob'], { type: 'text/html' }));
    const fromData = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data), { once: true }));
    await load('data:text/html,<script>parent.postMessage("from data", "*")</script>');
    return [await load('about:blank'), await load(blob), await fromData];
  )js");
  EXPECT_EQ(frames["value"], json::parse(R"(["", "from a blob", "from data"])")) << frames.dump();
  env.server.take_reports("message");

  // window.open without a size, of the application's own origin: the page's tab function gets the
  // URL exactly as the page resolved it, and window.open returns no window.
  json tab = page.run_on_click(*main, R"js(
    window.__tabs = [];
    window.__OSTREL_OPEN_TAB__ = (url) => { window.__tabs.push(url); };
    const url = 'https://app.ostrel.com/tab?path=C:\\Users\\me&say="hi"#part';
    const opened = window.open(url);
    await waitFor(() => window.__tabs.length === 1);
    return { opened: opened === null ? null : 'a window', tabs: window.__tabs, resolved: new URL(url).href };
  )js");
  ASSERT_TRUE(tab.contains("value")) << tab.dump();
  EXPECT_EQ(tab["value"]["opened"], nullptr);
  EXPECT_EQ(tab["value"]["tabs"], json::array({tab["value"]["resolved"]}));
  EXPECT_NE(tab["value"]["resolved"].get<std::string>().find("C:\\Users\\me"), std::string::npos);

  // Another port on the application host is the application too; http is not, and goes to the
  // browser, as does another site.
  for (const char* url :
       {"https://app.ostrel.com:8443/elsewhere", "http://app.ostrel.com/plain", "https://outside.example/page"}) {
    json opened = page.run_on_click(*main, std::string("return window.open('") + url + "') === null;");
    EXPECT_EQ(opened["value"], true) << url << ": " << opened.dump();
  }
  EXPECT_EQ(page.run("await waitFor(() => window.__tabs.length === 2); return window.__tabs;")["value"],
            json::array({tab["value"]["resolved"], "https://app.ostrel.com:8443/elsewhere"}));
  launchers.wait_calls(3);
  EXPECT_EQ(launcher_targets(launchers),
            (std::vector<std::string>{"mailto:someone@example.com?subject=Hi", "http://app.ostrel.com/plain",
                                      "https://outside.example/page"}));

  // Without the tab function the main window itself goes to the URL.
  json navigated = page.run_on_click(*main, R"js(
    delete window.__OSTREL_OPEN_TAB__;
    return window.open('https://app.ostrel.com/?navigated=yes') === null;
  )js");
  EXPECT_EQ(navigated["value"], true);
  EXPECT_EQ(page.report("load")["href"], "https://app.ostrel.com/?navigated=yes");

  // Another https site loads inside the main window (it sends the window back).
  page.run("location.href = 'https://accounts.ostrel-id.com/other.html'; return null;");
  EXPECT_EQ(page.report("other")["href"], "https://accounts.ostrel-id.com/other.html");
  EXPECT_EQ(page.report("load")["href"], "https://app.ostrel.com/");
  EXPECT_EQ(launchers.calls().size(), 3u);

  // A sized window.open makes the first popup window, related to its opener: same cookies and
  // storage, a working opener in both directions, its title following the document's.
  json first = page.run_on_click(*main, R"js(
    document.cookie = 'shared=cookie-1; secure';
    localStorage.setItem('shared', 'storage-1');
    window.__popup = window.open('/popup.html?n=1', '', 'width=500,height=600');
    return window.__popup !== null;
  )js");
  EXPECT_EQ(first["value"], true) << first.dump();
  json popup = page.report("popup");
  EXPECT_EQ(popup["command"], "Command desktop_set_badge not allowed by ACL");
  EXPECT_EQ(popup["href"], "https://app.ostrel.com/popup.html?n=1");
  EXPECT_EQ(popup["hasOpener"], true);
  EXPECT_EQ(popup["openerHref"], "https://app.ostrel.com/");
  EXPECT_NE(popup["cookie"].get<std::string>().find("shared=cookie-1"), std::string::npos) << popup["cookie"];
  EXPECT_EQ(popup["stored"], "storage-1");
  EXPECT_EQ(popup["menuSuppressed"], true);
  json hello = page.report("message");
  EXPECT_EQ(hello["data"], "hello from popup 1");
  EXPECT_EQ(hello["origin"], "https://app.ostrel.com");

  auto window0 = ts::wait_for_window_with_title("Popup 1");
  ASSERT_TRUE(window0);
  auto geometry = ts::window_geometry(*window0);
  EXPECT_EQ(geometry.width, 500);
  EXPECT_EQ(geometry.height, 600);
  EXPECT_EQ(ts::windows_of_process(app->pid()).size(), 2u);
  page.run("window.__popup.postMessage('Renamed by its opener', '*'); return null;");
  EXPECT_TRUE(ts::wait_for_window_with_title("Renamed by its opener"));

  // Another popup window, here with a position as well.
  json second = page.run_on_click(*main, R"js(
    window.__second = window.open('/popup.html?n=2', 'second', 'left=40,top=50,width=400,height=300');
    return window.__second !== null;
  )js");
  EXPECT_EQ(second["value"], true) << second.dump();
  EXPECT_EQ(page.report("popup")["href"], "https://app.ostrel.com/popup.html?n=2");
  EXPECT_EQ(page.report("message")["data"], "hello from popup 2");
  auto window1 = ts::wait_for_window_with_title("Popup 2");
  ASSERT_TRUE(window1);
  auto placed = ts::window_geometry(*window1);
  auto frame = frame_extents(*window1);
  EXPECT_EQ(placed.width, 400);
  EXPECT_EQ(placed.height, 300);
  EXPECT_EQ(placed.x - frame.left, 40);
  EXPECT_EQ(placed.y - frame.top, 50);

  // The opener may close what it opened; closing the main window leaves nothing behind.
  page.run("window.__second.close(); return null;");
  EXPECT_TRUE(wait_until_gone("Popup 2"));
  EXPECT_EQ(ts::windows_with_title("Renamed by its opener").size(), 1u);

  ts::close_window(*main);
  // A popup lives on after its opener's window closes; the program ends when the last goes.
  ts::close_window(*window0);
  auto status = app->wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << app->stderr_text();
  EXPECT_EQ(launchers.calls().size(), 3u);
}

}  // namespace
