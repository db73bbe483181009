#pragma once
// Windows that each hold one web view, known by a unique label. Main thread only.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/gobject.hpp"

namespace shell {

class App;

struct Size {
  double width = 0;
  double height = 0;
};
struct Position {
  double x = 0;
  double y = 0;
};

// What a page asked for when it requested a new window.
struct NewWindowFeatures {
  std::optional<Size> size;
  std::optional<Position> position;
  WebKitWebView* opener = nullptr;
};

struct Window;
// Answer to a new-window request: a freshly built window to load it in, or nothing (refused).
using NewWindowHandler = std::function<Window*(const std::string& url, const NewWindowFeatures&)>;
// true: let the navigation happen.
using NavigationHandler = std::function<bool(const std::string& url)>;

struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  std::optional<Size> inner_size;
  std::optional<Size> min_inner_size;
  std::optional<Position> position;
  std::string user_agent;
  bool devtools = false;
  bool drag_drop_handler = true;
  std::vector<std::string> init_scripts;  // top-level frame, at document start, in this order
  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  std::function<void(const std::string& title)> on_title_changed;
  // The web view whose window-opening request this window answers: the new view is related to it
  // (same web context and web process), loads the requested URL itself instead of `url`, and the
  // window is shown once the page has set it up; the page may close it. WebKitGTK (seen on 2.50)
  // gives a related view the other view's user-content manager and settings, so the page scripts
  // and settings of that view apply instead of these.
  WebKitWebView* related_view = nullptr;
};

struct Window {
  std::string label;          // the window's label, also its web view's label
  GtkWidget* widget = nullptr;  // the toplevel; GTK owns it
  WebKitWebView* view = nullptr;
  GRef<WebKitUserContentManager> content_manager;
  std::string initial_url;
  std::string committed_uri;  // URI of the document the web view last committed
  bool load_in_progress = false;
  bool provisional = false;   // a load has started but not yet committed
  bool first_load_held = false;  // `initial_url` is loaded when the setup step is over (held_first_load.hpp)
  // The access check's answers for calls from this web view, by command and page URL: a pure
  // function of those and the labels, kept so repeated calls skip the pattern matching. Emptied
  // when a new document commits, which also bounds it.
  std::unordered_map<std::string, bool> access_decisions;
  uint64_t document = 0;      // number of the document shown now (document_numbers.hpp)
  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  std::function<void(const std::string& title)> on_title_changed;
  WebKitWebView* related_view = nullptr;  // set when built as the answer to a page's window-opening request
  gulong theme_signal = 0;      // on the toolkit's settings object, which outlives the window
  class App* app = nullptr;

  bool is_focused() const;
  bool is_maximized() const;
  bool is_fullscreen() const;
  bool is_minimized() const;
  void set_title(const std::string& title);
  void minimize();
  void unminimize();
  void show();
  // Raises the window and asks for the input focus.
  void focus();
  // Loads `url` in the web view, as typing it in a location bar would.
  void navigate(const std::string& url);
  void toggle_maximize();
  void start_dragging();
  // Asks the window to close as the user would; close-requested listeners may hold it open.
  void request_close();
  void destroy();
  // Runs script text in the top-level document; failures are ignored.
  void eval(const std::string& script);
  // The same, telling `undelivered` when the web view could not run the script at all (a script
  // that runs and throws is the page's own affair).
  void eval(const std::string& script, std::function<void(const std::string& error)> undelivered);
  // The number on the launcher icon of the desktop entry `desktop_id` ("name.desktop"); no count
  // hides it. Applied later from the main loop, where desktops without a launcher ignore it.
  void set_badge_count(std::optional<int64_t> count, std::string desktop_id);
};

}  // namespace shell
