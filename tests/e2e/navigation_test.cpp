// The real program's navigation policy end to end: other schemes and outside URLs reach fake
// desktop launchers, application URLs open as in-app tabs, and sized window.open calls become
// popup windows that stay connected to their opener.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "build_paths.hpp"
#include "command_runner.hpp"
#include "desktop_environment.hpp"
#include "desktop_launchers.hpp"
#include "support/command.hpp"
#include "support/eventually.hpp"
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
    click(window);
    return report("clicked");
  }

  // A real click into the window's page.
  void click(ts::WindowId window) {
    ts::activate_window(window);
    // A fresh spot each time, also across the tests of this process: the pointer really moves
    // before every click (under the sanitizers a click where the pointer rests was seen lost).
    static int clicks = 0;
    ts::click_in_window(window, 300 + 10 * (clicks++ % 20), 300);
  }

 private:
  ts::FixtureServer& server_;
  e2e::CommandRunner steps_;
};

struct FrameExtents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

FrameExtents frame_extents(ts::WindowId window) {
  std::ostringstream id;
  id << "0x" << std::hex << window;
  // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
  std::string out = ts::run_checked({"xprop", "-id", id.str(), "_NET_FRAME_EXTENTS"});
  FrameExtents e;
  if (std::sscanf(out.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &e.left, &e.right, &e.top,
                  &e.bottom) != 4)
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

// The work area of the first desktop, as the window manager publishes it.
ts::WindowGeometry work_area() {
  std::string out = ts::run_checked({"xprop", "-root", "_NET_WORKAREA"});
  ts::WindowGeometry area;
  if (std::sscanf(out.c_str(), "_NET_WORKAREA(CARDINAL) = %d, %d, %d, %d", &area.x, &area.y, &area.width,
                  &area.height) != 4)
    throw std::runtime_error("no work area: " + out);
  return area;
}

// The program, with the fake desktop launchers first on its PATH.
std::unique_ptr<ts::Process> start_with_launchers(e2e::DesktopEnvironment& env,
                                                  const fakes::DesktopLaunchers& launchers) {
  const char* system_path = std::getenv("PATH");
  return env.start({}, {{"PATH", launchers.path_variable(system_path ? system_path : "")}});
}

// Closing its last window ends the program, with status 0.
void expect_clean_exit(ts::Process& app) {
  auto status = app.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited_with(0)) << *status << "\n" << app.stderr_text();
}

std::vector<std::string> launcher_targets(const fakes::DesktopLaunchers& launchers) {
  std::vector<std::string> out;
  for (const auto& call : launchers.calls()) out.push_back(call.args.empty() ? "" : call.args.back());
  return out;
}

TEST(Navigation, PolicyAndPopupWindowsOfTheMainWindow) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/navigation");
  fakes::DesktopLaunchers launchers({{"xdg-open"}});
  Driver page(env.server);
  auto app = start_with_launchers(env, launchers);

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
  auto mail_call = launchers.wait_calls(1)[0];
  EXPECT_EQ(mail_call.args, std::vector<std::string>{"mailto:someone@example.com?subject=Hi"});
  // Its null standard streams and nothing else: none of the descriptors the libraries in the
  // program hold without close-on-exec.
  EXPECT_EQ(mail_call.descriptors, (std::vector<int>{0, 1, 2}));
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
  // The page reports that message too, in a request of its own that may still be on its way; the
  // popups' messages below must not meet it.
  EXPECT_EQ(page.report("message")["data"], "from data");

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
  expect_clean_exit(*app);
  EXPECT_EQ(launchers.calls().size(), 3u);
}

// A popup window that a page asks for with a size, and maybe a position (left, top).
struct PopupRequest {
  int width = 0, height = 0;
  std::optional<std::pair<int, int>> position;
};

// Has the main window's page open each popup and looks where the window manager has put it: the
// popup lies with its frame inside the work area, with the largest inner size that fits there (up
// to the request), and its frame's corner where the request put it, brought inside the area. The
// window manager shrinks a window that does not fit, as requests larger than the area would show.
// A page cannot have a popup larger than the screen shows, nor placed off it: a request for
// 40000 x 40000 pixels once grew the shared web process by gigabytes and left the main page dead.
void expect_popups_fit_the_work_area(const std::vector<PopupRequest>& requests) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/navigation");
  Driver page(env.server);
  auto app = env.start();
  EXPECT_EQ(page.report("load")["href"], "https://app.ostrel.com/");
  auto main = ts::wait_for_window_of_process(app->pid());
  ASSERT_TRUE(main);
  const auto area = work_area();

  for (size_t i = 0; i < requests.size(); ++i) {
    const PopupRequest& request = requests[i];
    std::string features = "width=" + std::to_string(request.width) + ",height=" + std::to_string(request.height);
    if (request.position)
      features +=
          ",left=" + std::to_string(request.position->first) + ",top=" + std::to_string(request.position->second);
    SCOPED_TRACE(features);
    const std::string name = "fit-" + std::to_string(i);
    json opened = page.run_on_click(*main, "window.__fit = window.open('/popup.html?n=" + name + "', '', '" +
                                               features + "'); return window.__fit !== null;");
    EXPECT_EQ(opened["value"], true) << opened.dump();
    EXPECT_EQ(page.report("popup")["href"], "https://app.ostrel.com/popup.html?n=" + name);
    auto popup = ts::wait_for_window_with_title("Popup " + name);
    ASSERT_TRUE(popup);
    // Shown, so placed; and once the program has answered, it has also handled whatever the window
    // manager did to the window on its way to the screen.
    ASSERT_TRUE(ts::ping_window(*popup));

    const auto inner = ts::window_geometry(*popup);
    const auto frame = frame_extents(*popup);
    const ts::WindowGeometry outer{inner.x - frame.left, inner.y - frame.top, inner.width + frame.left + frame.right,
                                   inner.height + frame.top + frame.bottom};
    EXPECT_GE(outer.x, area.x);
    EXPECT_GE(outer.y, area.y);
    EXPECT_LE(outer.x + outer.width, area.x + area.width);
    EXPECT_LE(outer.y + outer.height, area.y + area.height);
    EXPECT_EQ(inner.width, std::min(request.width, area.width - frame.left - frame.right));
    EXPECT_EQ(inner.height, std::min(request.height, area.height - frame.top - frame.bottom));
    if (request.position) {
      EXPECT_EQ(outer.x, std::clamp(request.position->first, area.x, area.x + area.width - outer.width));
      EXPECT_EQ(outer.y, std::clamp(request.position->second, area.y, area.y + area.height - outer.height));
    }

    // The main page still answers, and so does the popup it opened.
    EXPECT_EQ(page.run("window.__fit.postMessage('Answering " + name + "', '*'); return 6 * 7;")["value"], 42);
    EXPECT_TRUE(ts::wait_for_window_with_title("Answering " + name));
    ts::close_window(*popup);
    EXPECT_TRUE(wait_until_gone("Answering " + name));
  }

  ts::close_window(*main);
  expect_clean_exit(*app);
}

TEST(Navigation, PopupWindowsFitTheWorkArea) {
  expect_popups_fit_the_work_area({
      {40000, 40000, {{90000, -90000}}},
      {4000, 300, std::nullopt},
      {500, 600, {{90000, 90000}}},
  });
}

// The work area here is that of the larger monitor, where the main window is. A popup larger than
// it was once fitted to it without room for the frame, and the window manager then took it for a
// window of the smaller monitor and shrank it to that one. The requested positions keep off the
// smaller monitor, which covers the larger one's top left corner: a window that reaches over it
// the window manager may count on the smaller monitor, however well it fits the larger one.
TEST(NavigationOnTwoMonitors, PopupWindowsFitTheMonitorOfTheirOpener) {
  // The desktop that scripts/test keeps for this test, with monitors of 1280 x 1024 and 640 x 480.
  const std::string heads = ts::run_checked({"xdpyinfo", "-ext", "XINERAMA"});
  ASSERT_NE(heads.find("head #1: 640x480"), std::string::npos) << "not the desktop with two monitors:\n" << heads;
  expect_popups_fit_the_work_area({
      {2000, 300, std::nullopt},
      {2000, 2000, std::nullopt},
      {2000, 300, {{-90000, 90000}}},
      {500, 300, {{90000, 90000}}},
  });
}

// Popup features count only when the top page's own window.open call gives them, and only for that
// call: a frame of another origin can reach the features handler, but what it posts neither sizes
// its own featureless window.open nor turns a later link that asks for a new window into a popup.
TEST(Navigation, PopupFeaturesComeOnlyFromTheTopPagesOwnCall) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/navigation");
  fakes::DesktopLaunchers launchers({{"xdg-open"}});
  Driver page(env.server);
  auto app = start_with_launchers(env, launchers);
  EXPECT_EQ(page.report("load")["href"], "https://app.ostrel.com/");
  auto main = ts::wait_for_window_of_process(app->pid());
  ASSERT_TRUE(main);

  // The frame covers the whole page, so the test's clicks land on its link.
  json framed = page.run(R"js(
    window.__tabs = [];
    window.__OSTREL_OPEN_TAB__ = (url) => { window.__tabs.push(url); };
    const frame = document.createElement('iframe');
    frame.src = 'https://accounts.ostrel-id.com/frame.html';
    frame.style = 'position: fixed; left: 0; top: 0; width: 100%; height: 100%; border: 0; z-index: 1';
    const loaded = new Promise((resolve) => frame.addEventListener('load', resolve));
    document.body.appendChild(frame);
    await loaded;
    window.__frame = frame.contentWindow;
    window.__tell = (message) => new Promise((resolve) => {
      window.addEventListener('message', function answer(event) {
        if (event.source !== window.__frame) return;
        window.removeEventListener('message', answer);
        resolve(event.data);
      });
      window.__frame.postMessage(message, '*');
    });
    return await window.__tell({});
  )js");
  ASSERT_EQ(framed["value"], "frame: done") << framed.dump();

  // Features posted by the frame, then its own window.open without features: an application URL
  // without a size, so an in-app tab and no popup window.
  json posted = page.run(R"js(
    return await window.__tell({ post: 'width=330,height=230', open: 'https://app.ostrel.com/popup.html?n=frame' });
  )js");
  ASSERT_EQ(posted["value"], "frame: done") << posted.dump();
  page.click(*main);
  EXPECT_EQ(page.run("return await waitFor(() => window.__tabs[0]);")["value"],
            "https://app.ostrel.com/popup.html?n=frame");

  // Features left behind by the frame, then a click on its link that asks for a new window: the
  // outside site goes to the browser.
  json left = page.run("return await window.__tell({ post: 'width=330,height=230' });");
  ASSERT_EQ(left["value"], "frame: done") << left.dump();
  page.click(*main);
  EXPECT_NO_THROW(launchers.wait_calls(1, 30s));
  EXPECT_EQ(launcher_targets(launchers), std::vector<std::string>{"https://outside.example/from-frame"});

  EXPECT_TRUE(ts::windows_with_title("Popup frame").empty());
  EXPECT_EQ(ts::windows_of_process(app->pid()).size(), 1u);
  ts::close_window(*main);
  expect_clean_exit(*app);
}

// What a popup window's page leaves for reaches the desktop as it does from the main window:
// another site through the browser, other schemes through the desktop's URL opener, from a link,
// a script, a frame or window.open. The popup keeps its page.
TEST(Navigation, WhatAPopupWindowLeavesForReachesTheDesktop) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/navigation");
  fakes::DesktopLaunchers launchers({{"xdg-open"}});
  Driver page(env.server);
  auto app = start_with_launchers(env, launchers);
  EXPECT_EQ(page.report("load")["href"], "https://app.ostrel.com/");
  auto main = ts::wait_for_window_of_process(app->pid());
  ASSERT_TRUE(main);

  json opened = page.run_on_click(*main, R"js(
    window.__popup = window.open('/popup-link.html', '', 'width=500,height=400');
    return window.__popup !== null;
  )js");
  EXPECT_EQ(opened["value"], true) << opened.dump();
  EXPECT_EQ(json::parse(*env.server.wait_report("popup-link"))["href"], "https://app.ostrel.com/popup-link.html");
  auto popup = ts::wait_for_window_with_title("Popup with a link");
  ASSERT_TRUE(popup);

  // Clicks on the popup's link, wherever its opener points it; each at a spot of its own, so that
  // the pointer really moves.
  std::vector<std::string> expected;
  for (const char* href :
       {"https://outside.example/from-popup", "mailto:someone@example.com?subject=From%20a%20popup"}) {
    SCOPED_TRACE(href);
    page.run(std::string("window.__popup.document.getElementById('link').href = '") + href + "'; return null;");
    ts::activate_window(*popup);
    ts::click_in_window(*popup, 200 + 50 * int(expected.size()), 200);
    expected.push_back(href);
    EXPECT_NO_THROW(launchers.wait_calls(expected.size(), 30s));
    EXPECT_EQ(launcher_targets(launchers), expected);
  }

  // A script's navigation of the popup, one of a frame inside it, and the popup's window.open.
  const char* scripts[][2] = {
      {"window.__popup.location.href = 'tel:+15550100';", "tel:+15550100"},
      {R"js(
        const frame = window.__popup.document.createElement('iframe');
        frame.src = 'mailto:frame@example.com';
        window.__popup.document.body.appendChild(frame);
      )js",
       "mailto:frame@example.com"},
      {"window.__popup.open('ostrel://from-popup');", "ostrel://from-popup"},
  };
  for (const auto& [script, target] : scripts) {
    SCOPED_TRACE(target);
    json ran = page.run_on_click(*main, std::string(script) + " return null;");
    EXPECT_EQ(ran["value"], nullptr) << ran.dump();
    expected.push_back(target);
    EXPECT_NO_THROW(launchers.wait_calls(expected.size(), 30s));
    EXPECT_EQ(launcher_targets(launchers), expected);
  }

  EXPECT_EQ(page.run("return [window.__popup.location.href, window.__popup.document.title];")["value"],
            json::parse(R"(["https://app.ostrel.com/popup-link.html", "Popup with a link"])"));
  EXPECT_TRUE(ts::ping_window(*popup));
  EXPECT_EQ(ts::window_title(*popup), "Popup with a link");
  EXPECT_EQ(ts::windows_of_process(app->pid()).size(), 2u);

  ts::close_window(*popup);
  ts::close_window(*main);
  expect_clean_exit(*app);
}

// A sized window.open of what the desktop handles, at once or through a redirect, makes a popup
// window as any sized request does; the address goes to the desktop, and the popup, which never
// showed a page, closes instead of staying open and empty. A popup with a page keeps it, even one
// that its opener wrote.
TEST(Navigation, APopupSentToTheDesktopBeforeItShowsAPageCloses) {
  e2e::DesktopEnvironment env(build_paths::fixtures_dir() / "e2e/navigation");
  env.server.route("/to-mailto", [](const ts::HttpRequest&) {
    return ts::HttpResponse{.status = 302, .headers = {{"Location", "mailto:redirected@example.com"}}, .body = ""};
  });
  fakes::DesktopLaunchers launchers({{"xdg-open"}});
  Driver page(env.server);
  auto app = start_with_launchers(env, launchers);
  EXPECT_EQ(page.report("load")["href"], "https://app.ostrel.com/");
  auto main = ts::wait_for_window_of_process(app->pid());
  ASSERT_TRUE(main);
  page.run("window.__document = 'first'; return null;");

  const char* cases[][2] = {
      {"mailto:someone@example.com?subject=Sized", "mailto:someone@example.com?subject=Sized"},
      {"ostrel://sized-open", "ostrel://sized-open"},
      {"/to-mailto", "mailto:redirected@example.com"},
  };
  std::vector<std::string> expected;
  for (const auto& [url, target] : cases) {
    SCOPED_TRACE(url);
    json opened = page.run_on_click(*main, std::string("window.__sent = window.open('") + url +
                                               "', '', 'width=500,height=600'); return window.__sent !== null;");
    EXPECT_EQ(opened["value"], true) << opened.dump();
    expected.push_back(target);
    EXPECT_NO_THROW(launchers.wait_calls(expected.size(), 30s));
    EXPECT_EQ(launcher_targets(launchers), expected);
    EXPECT_EQ(page.run("return await waitFor(() => window.__sent.closed);")["value"], true);
    ASSERT_TRUE(ts::eventually([&] { return ts::windows_of_process(app->pid()).size() == 1; }));
    EXPECT_EQ(page.run("return [window.__document, location.href];")["value"],
              json::parse(R"(["first", "https://app.ostrel.com/"])"));
  }

  // The opener writes a page into a blank popup and then sends it to the desktop, in one go.
  json written = page.run_on_click(*main, R"js(
    window.__written = window.open('', '', 'width=400,height=300');
    window.__written.document.write('<title>Written by its opener</title><p>Written</p>');
    window.__written.document.close();
    window.__written.location.href = 'mailto:written@example.com';
    return window.__written !== null;
  )js");
  EXPECT_EQ(written["value"], true) << written.dump();
  expected.push_back("mailto:written@example.com");
  EXPECT_NO_THROW(launchers.wait_calls(expected.size(), 30s));
  auto written_window = ts::wait_for_window_with_title("Written by its opener");
  ASSERT_TRUE(written_window);

  json kept = page.run_on_click(*main, R"js(
    window.__kept = window.open('/popup.html?n=kept', '', 'width=400,height=300');
    return window.__kept !== null;
  )js");
  EXPECT_EQ(kept["value"], true) << kept.dump();
  EXPECT_EQ(page.report("popup")["href"], "https://app.ostrel.com/popup.html?n=kept");
  auto kept_window = ts::wait_for_window_with_title("Popup kept");
  ASSERT_TRUE(kept_window);
  // Once both popups have answered, whatever the program did on their way has been done.
  EXPECT_TRUE(ts::ping_window(*written_window));
  EXPECT_TRUE(ts::ping_window(*kept_window));
  json open = page.run("return [window.__written.closed, window.__kept.closed, window.__written.document.title];");
  EXPECT_EQ(open["value"], json::parse(R"([false, false, "Written by its opener"])")) << open.dump();
  EXPECT_EQ(ts::windows_of_process(app->pid()).size(), 3u);
  EXPECT_EQ(launcher_targets(launchers), expected);

  ts::close_window(*kept_window);
  ts::close_window(*written_window);
  ts::close_window(*main);
  expect_clean_exit(*app);
}

}  // namespace
