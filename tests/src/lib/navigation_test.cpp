// The navigation policy's URL tests and texts, and its decisions with fake desktop launchers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <mutex>

#include <shell/log.hpp>

#include "desktop_launchers.hpp"
#include "lib/navigation.hpp"
#include "lib/popup_window.hpp"
#include "lib/url_handoff.hpp"
#include "web_test_app.hpp"

namespace {

// The http, https, about, blob and data schemes count as web, and the scheme is matched without
// regard to case. Every other scheme, a relative path, the empty string and a URL that fails to
// parse (the space in the host) do not count.
TEST(Navigation, WebUrls) {
  const std::pair<const char*, bool> cases[] = {
      {"https://app.ostrel.com/", true},   {"http://outside.example/x", true},
      {"HTTPS://Example.com", true},       {"about:blank", true},
      {"about:srcdoc", true},              {"blob:https://app.ostrel.com/0b1c", true},
      {"data:text/html,hi", true},         {"mailto:someone@example.com", false},
      {"tel:+123", false},                 {"file:///etc/passwd", false},
      {"ostrel://open?x=1", false},        {"custom-scheme:thing", false},
      {"javascript:alert(1)", false},      {"/relative/path", false},
      {"", false},                         {"https://exa mple.com/", false},
  };
  for (const auto& [url, web] : cases) EXPECT_EQ(ostrel::is_web_url(url), web) << url;
}

// Only https on exactly the application host qualifies, on any port and with credentials. A blob
// URL counts through the origin written after "blob:". Plain http, wss, the parent domain, a
// longer host that merely contains the name, and unparsable text all fail.
TEST(Navigation, AppUrls) {
  const std::pair<const char*, bool> cases[] = {
      {"https://app.ostrel.com", true},
      {"https://app.ostrel.com/deep/path?q=1#f", true},
      {"https://APP.ostrel.com:443/", true},
      {"https://app.ostrel.com:8443/x", true},  // the application host on any port
      {"https://user:pw@app.ostrel.com/", true},
      {"blob:https://app.ostrel.com/0b1c", true},  // a blob's origin is its creator's
      {"http://app.ostrel.com/x", false},
      {"wss://app.ostrel.com/", false},
      {"https://ostrel.com/", false},
      {"https://app.ostrel.com.evil.example/", false},
      {"https://evilapp.ostrel.com/", false},
      {"data:text/html,app.ostrel.com", false},
      {"about:blank", false},
      {"not a url", false},
  };
  for (const auto& [url, app] : cases) EXPECT_EQ(ostrel::is_app_url(url), app) << url;
}

// The URL is written twice, as the argument to the page's open-tab hook and as the fallback
// assignment to location.href, and both times it is the same JSON string literal.
TEST(Navigation, OpenTabScriptCarriesTheUrlAsOneJsonString) {
  EXPECT_EQ(ostrel::open_tab_script("https://app.ostrel.com/x"),
            "window.__OSTREL_OPEN_TAB__ ? window.__OSTREL_OPEN_TAB__(\"https://app.ostrel.com/x\") : "
            "(window.location.href = \"https://app.ostrel.com/x\");");
  // Quotation marks, backslashes and control characters are escaped; nothing else is.
  EXPECT_EQ(ostrel::open_tab_script("a\"b\\c\n{}</script>é"),
            "window.__OSTREL_OPEN_TAB__ ? window.__OSTREL_OPEN_TAB__(\"a\\\"b\\\\c\\n{}</script>é\") : "
            "(window.location.href = \"a\\\"b\\\\c\\n{}</script>é\");");
  // Text that is not UTF-8 cannot be a JSON string: the empty one stands in.
  EXPECT_EQ(ostrel::open_tab_script("\xff"),
            "window.__OSTREL_OPEN_TAB__ ? window.__OSTREL_OPEN_TAB__(\"\") : (window.location.href = \"\");");
}

// The counter is global, so it is saved and restored to leave other tests' labels alone. Each
// label shows the value before the increment, and the unsigned increment wraps from 4294967295 to
// 0.
TEST(Navigation, PopupLabelsCountUpAndWrap) {
  const uint32_t before = ostrel::POPUP_COUNTER.load();
  ostrel::POPUP_COUNTER = std::numeric_limits<uint32_t>::max();
  EXPECT_EQ(ostrel::next_popup_label(), "popup-4294967295");
  EXPECT_EQ(ostrel::next_popup_label(), "popup-0");
  EXPECT_EQ(ostrel::next_popup_label(), "popup-1");
  ostrel::POPUP_COUNTER = before;
}

// Log records of the shell's own target.
class LogRecords {
 public:
  // The sink stays installed for the object's lifetime and keeps only error records of the
  // library's own target. The lock guards errors_ between the sink and errors().
  LogRecords() {
    shell::log::set_sink([this](shell::log::Level level, std::string_view target, std::string_view text) {
      std::lock_guard lock(mutex_);
      if (level == shell::log::Level::Error && target == "ostrel_desktop_lib") errors_.emplace_back(text);
    });
  }
  // Clearing the sink keeps later records from reaching a destroyed object.
  ~LogRecords() { shell::log::set_sink(nullptr); }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> errors_;
};

// For the object's scope, PATH points at the fakes, so launcher lookups find only them. The
// destructor restores the saved value, or an empty PATH if none was set.
class LauncherPath {
 public:
  explicit LauncherPath(const fakes::DesktopLaunchers& fakes) {
    if (const char* p = std::getenv("PATH")) saved_ = p;
    ::setenv("PATH", fakes.path_variable().c_str(), 1);
  }
  ~LauncherPath() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// Web URLs are allowed without any launcher call. Other schemes are handed to the fake xdg-open
// and denied, and the calls are expected in the order of the decisions.
TEST(Navigation, OtherSchemesGoToTheDesktopAndAreDenied) {
  auto& app = webtest::WebTestApp::get().app();
  fakes::DesktopLaunchers fakes({{"xdg-open"}});
  LauncherPath path(fakes);
  LogRecords log;
  for (const char* url : {"https://outside.example/", "about:blank", "blob:https://app.ostrel.com/1", "data:,x"})
    EXPECT_TRUE(ostrel::decide_navigation(app, url)) << url;
  // The launchers are only called for URLs that are denied, so after the allowed ones nothing has
  // been recorded yet.
  EXPECT_TRUE(fakes.calls().empty());

  for (const char* url : {"mailto:someone@example.com", "file:///tmp/x", "ostrel://open"})
    EXPECT_FALSE(ostrel::decide_navigation(app, url)) << url;
  // Unsized new windows outside the application go to the browser too; nothing is created.
  EXPECT_EQ(ostrel::decide_new_window(app, "http://app.ostrel.com/x", {}), nullptr);
  // The launchers run detached and may still be writing down their calls.
  auto calls = fakes.wait_calls(4);
  ASSERT_EQ(calls.size(), 4u);
  const char* expected[] = {"mailto:someone@example.com", "file:///tmp/x", "ostrel://open", "http://app.ostrel.com/x"};
  // Each call passes the URL as its single argument.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(calls[i].args, std::vector<std::string>{expected[i]});
  EXPECT_TRUE(log.errors().empty());
}

TEST(Navigation, WithNoLauncherTheFailureIsLoggedAndTheNavigationStillDenied) {
  auto& app = webtest::WebTestApp::get().app();
  // With no fake launchers on PATH, every start fails. The logged error names `kde-open` and
  // includes the operating system's error text, and the navigation is still refused.
  fakes::DesktopLaunchers none(std::vector<fakes::FakeLauncher>{});
  LauncherPath path(none);
  LogRecords log;
  EXPECT_FALSE(ostrel::decide_navigation(app, "mailto:someone@example.com"));
  EXPECT_EQ(log.errors(), std::vector<std::string>{
                              "could not open mailto:someone@example.com in the browser: could not start `kde-open`: "
                              "No such file or directory (os error 2)"});
}

TEST(Navigation, AnExitFailureBeatsALaterStartFailure) {
  auto& app = webtest::WebTestApp::get().app();
  // xdg-open starts but exits with status 1, and that exit status is what the logged error
  // reports. decide_new_window still returns null.
  fakes::DesktopLaunchers failing({{"xdg-open", 1}});
  LauncherPath path(failing);
  LogRecords log;
  EXPECT_EQ(ostrel::decide_new_window(app, "https://outside.example/", {}), nullptr);
  EXPECT_EQ(log.errors(), std::vector<std::string>{"could not open https://outside.example/ in the browser: "
                                                   "`xdg-open` exited with exit status: 1"});
}

}  // namespace
