#include "held_first_load.hpp"

#include <algorithm>

#include "shell/main_thread.hpp"
#include "shell/window.hpp"

namespace shell {

void hold_first_load(Window& window) { window.first_load_held = true; }

void drop_held_first_load(Window& window) { window.first_load_held = false; }

void release_held_first_loads(App& app) {
  const auto windows = app.windows();
  if (std::none_of(windows.begin(), windows.end(), [](const Window* w) { return w->first_load_held; })) return;
  // Queued like the window operations the setup step made, so each runs first.
  post_to_main([&app] {
    for (Window* w : app.windows()) {
      if (!w->first_load_held) continue;
      w->first_load_held = false;
      webkit_web_view_load_uri(w->view, w->initial_url.c_str());
    }
  });
}

}  // namespace shell
