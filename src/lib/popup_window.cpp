#include "lib/popup_window.hpp"

#include <memory>

#include <shell/log.hpp>

#include "lib/log_target.hpp"
#include "lib/main_window.hpp"
#include "lib/navigation.hpp"

namespace ostrel {

std::atomic<uint32_t> POPUP_COUNTER{0};

std::string next_popup_label() {
  return "popup-" + std::to_string(POPUP_COUNTER.fetch_add(1, std::memory_order_relaxed));
}

namespace {

// A popup whose navigation went to the desktop before it showed any page (window.open of a
// mailto: address, or of a page that redirects to one) would stay open and empty: it closes, as
// its page's window.close() closes it, unless it has a page by then or one was let in since.
// `allowed` counts the navigations let in. Done from the main loop: the web view is still
// deciding when this is known.
void close_if_left_empty(shell::App& app, const std::string& label, std::shared_ptr<const uint64_t> allowed) {
  app.with_window(label, [allowed, seen = *allowed](shell::Window& w) {
    if (w.committed_uri.empty() && *allowed == seen) w.destroy();
  });
}

}  // namespace

shell::Window* open_popup_window(shell::App& app, const std::string& url, const shell::NewWindowFeatures& features) {
  shell::WindowSpec spec;
  spec.label = next_popup_label();
  // Never loaded: the page's own request loads `url` into the new web view.
  spec.url = "about:blank";
  spec.position = features.position;
  spec.inner_size = features.size;
  spec.related_view = features.opener;
  spec.user_agent = std::string(user_agent);
  spec.devtools = false;
  spec.drag_drop_handler = false;
  // What the popup asks for; the web view related to the opener runs the opener's scripts.
  spec.init_scripts = {std::string(context_menu_script)};
  spec.title = "Ostrel";
  std::string label = spec.label;
  spec.on_title_changed = [&app, label](const std::string& title) {
    if (shell::Window* w = app.window(label)) w->set_title(title);
  };
  // Other schemes go to the desktop as they do from the main window, and the popup keeps its page
  // (one that has none closes); web URLs load in it whatever their host.
  spec.on_navigation = [&app, label, allowed = std::make_shared<uint64_t>(0)](const std::string& link) {
    if (decide_navigation(app, link)) {
      ++*allowed;
      return true;
    }
    close_if_left_empty(app, label, allowed);
    return false;
  };
  spec.on_new_window = [&app](const std::string& link, const shell::NewWindowFeatures&) {
    return decide_popup_new_window(app, link);
  };
  auto made = app.create_window(std::move(spec));
  if (!made) {
    shell::log::error(lib_log_target, "could not open popup for " + url + ": " + made.error());
    return nullptr;
  }
  return *made;
}

}  // namespace ostrel
