/*
 * Takes a link whose scheme the program handles from the launch arguments, keeps it as the current
 * link, and registers those schemes with the desktop. Setup reads the schemes from the component
 * settings, stores one shared DeepLinks record as app state, then captures the arguments. capture
 * stores the link under the mutex and emits the new-url event, and current returns a copy of it.
 * Windows created before the Ready event, while a link is current, hold their first loads until
 * Ready releases them. register_schemes depends on setup having stored the record.
 */
#include "shell/components/deep_link.hpp"

#include <memory>
#include <mutex>

#include "held_first_load.hpp"
#include "shell/components/deep_link/command_line.hpp"
#include "shell/components/deep_link/desktop_registration.hpp"
#include "shell/events.hpp"
#include "shell/window.hpp"

namespace shell::deep_link {
namespace {

constexpr std::string_view component_name = "deep-link";

// The schemes this program handles and the record of the last captured links.
struct DeepLinks {
  // Written once in setup, before capture reads it.
  std::vector<std::string> schemes;
  // Guards current: capture writes it and current reads it only under this lock.
  std::mutex mutex;
  // Empty until a link is captured; each capture replaces it with a list of exactly one URL.
  std::optional<std::vector<whatwg::Url>> current;
  bool setup_over = false;  // the application is ready (main thread)
};

// The configured desktop schemes; none when the component has no settings or no desktop part.
Result<std::vector<std::string>> configured_schemes(const Config& config) {
  const Json* settings = config.component_settings(component_name);
  // No settings, non-object settings or no desktop key give an empty list, not an error, so setup
  // still succeeds; {"desktop": {"schemes": ["myapp"]}} gives ["myapp"].
  if (!settings || !settings->is_object() || !settings->contains("desktop")) return std::vector<std::string>{};
  const Json& desktop = settings->at("desktop");
  // Once a desktop part exists, a missing or non-array schemes list fails setup.
  if (!desktop.is_object() || !desktop.contains("schemes") || !desktop.at("schemes").is_array())
    return fail("the deep-link settings hold no list of desktop schemes");
  std::vector<std::string> out;
  for (const auto& s : desktop.at("schemes")) {
    // One non-string element fails the whole list; no partial list is returned.
    if (!s.is_string()) return fail("the deep-link settings hold a desktop scheme that is not a string");
    out.push_back(s.get<std::string>());
  }
  return out;
}

}  // namespace

Component component() {
  return Component{
      .name = std::string(component_name),
      .setup =
          [](App& app) -> Result<void> {
        auto schemes = configured_schemes(app.config());
        // A settings error fails setup before any state is managed.
        if (!schemes) return Err{schemes.error()};
        auto links = std::make_shared<DeepLinks>();
        links->schemes = std::move(schemes).value();
        // Managed before capture runs, because capture finds the record through try_state and
        // returns silently without it.
        app.manage(links);
        capture(app, app.env().args);
        return {};
      },
      // A launch's link: the windows the setup step makes hold their first loads, which the link's
      // navigation follows at once (held_first_load.hpp).
      .on_event =
          [](App& app, const RunEvent& event) {
            if (event.kind != RunEventKind::Ready) return;
            // Marked before the release, so a window created after Ready never holds its first
            // load again.
            if (auto links = app.try_state<DeepLinks>()) links->setup_over = true;
            release_held_first_loads(app);
          },
      .on_window_created =
          [](App& app, Window& window) {
            auto links = app.try_state<DeepLinks>();
            // Only windows made before Ready, while a link is current, hold their first load.
            if (links && !links->setup_over && current(app)) hold_first_load(window);
          },
  };
}

void capture(App& app, const std::vector<std::string>& args) {
  auto links = app.try_state<DeepLinks>();
  if (!links) return;
  auto url = link_in_command_line(args, links->schemes);
  // Arguments that hold no handled link leave any earlier link in place.
  if (!url) return;

  std::lock_guard lock(links->mutex);
  // Replaces any earlier link; the result of emitting the event is discarded.
  links->current = std::vector<whatwg::Url>{*url};
  (void)app.events().emit_all(std::string(new_url_event), Json::array({url->href()}));
}

std::optional<std::vector<whatwg::Url>> current(App& app) {
  auto links = app.try_state<DeepLinks>();
  if (!links) return std::nullopt;
  std::lock_guard lock(links->mutex);
  // A copy is returned under the lock, so callers never share the stored list.
  return links->current;
}

uint64_t on_new_url(App& app, std::function<void(const Json& payload)> listener) {
  return app.events().listen(std::string(new_url_event), std::move(listener));
}

Result<void> register_schemes(App& app) {
  auto links = app.try_state<DeepLinks>();
  if (!links) return fail("the deep-link component is not part of this application");
  // No configured schemes: success without touching the desktop.
  if (links->schemes.empty()) return {};
  auto registration = desktop_registration(app.config(), app.env());
  if (!registration) return Err{registration.error()};
  for (const auto& scheme : links->schemes)
    if (auto done = register_scheme(*registration, scheme); !done) return done;
  return {};
}

}  // namespace shell::deep_link
