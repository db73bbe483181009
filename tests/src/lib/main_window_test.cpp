// The main window's fixed texts.
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/main_window.hpp"

namespace {

// Counts only line feed characters, so a text that opens with a line feed and ends each of its
// lines with one counts one more than its lines: six lines give 7.
size_t lines(std::string_view s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

TEST(MainWindow, ScriptTexts) {
  EXPECT_EQ(ostrel::desktop_marker_script, "window.__OSTREL_DESKTOP__ = { platform: 'linux', titleBar: 'native' };");
  // The size is pinned next to the exact text, so a change to the marker script fails both checks
  // together.
  EXPECT_EQ(ostrel::desktop_marker_script.size(), 70u);

  // For the context menu script only the length, the opening, the closing and the line count are
  // fixed, not the full text.
  EXPECT_EQ(ostrel::context_menu_script.size(), 264u);
  EXPECT_TRUE(ostrel::context_menu_script.starts_with("\nwindow.addEventListener('contextmenu'"));
  EXPECT_TRUE(ostrel::context_menu_script.ends_with("});\n"));
  EXPECT_EQ(lines(ostrel::context_menu_script), 7u);  // a leading line feed, then six lines

  std::string link = ostrel::link_click_script();
  EXPECT_TRUE(link.starts_with("\n(() => {\n  const inAppHosts = [\"ostrel.com\",\"accounts.ostrel-id.com\"];\n"));
  EXPECT_TRUE(link.ends_with("\n})();\n"));
  EXPECT_EQ(lines(link), 17u);  // a leading line feed, then sixteen lines
}

// The application URL is checked only through its path and origin.
TEST(MainWindow, UserAgentAndUrl) {
  EXPECT_EQ(ostrel::user_agent.size(), 125u);
  auto url = ostrel::app_url();
  EXPECT_EQ(url.pathname(), "/");
  EXPECT_EQ(url.origin(), "https://app.ostrel.com");
}

}  // namespace
