#include "lib/popup_window.hpp"

#include <shell/log.hpp>

#include "lib/log_target.hpp"
#include "lib/main_window.hpp"
#include "lib/navigation.hpp"

namespace ostrel {

std::atomic<uint32_t> POPUP_COUNTER{0};

std::string next_popup_label() {
  return "popup-" + std::to_string(POPUP_COUNTER.fetch_add(1, std::memory_order_relaxed));
}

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
  // Other schemes go to the desktop as they do from the main window, and the popup keeps its page;
  // web URLs load in it whatever their host.
  spec.on_navigation = [&app](const std::string& link) { return decide_navigation(app, link); };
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
