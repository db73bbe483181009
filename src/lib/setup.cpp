#include "lib/deep_links.hpp"
#include "lib/main_window.hpp"
#include "lib/run.hpp"
#include "updates/updates.hpp"

namespace ostrel {

Result<void> setup(shell::App& app) {
  if (auto made = create_main_window(app); !made) return made;
  updates::start(app);
  (void)register_deep_link_schemes(app);  // a desktop that refuses the registration is no reason to stop
  subscribe_to_deep_links(app);
  if (auto links = launch_deep_links(app); !links.empty()) handle_deep_link(app, links.front());
  return {};
}

}  // namespace ostrel
