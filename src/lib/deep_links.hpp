#pragma once
// Deep links with the "ostrel" scheme: the desktop registration, the listener for links that a
// second launch forwards, the link of the launch, and what a link does to the main window.
#include <optional>
#include <string>
#include <vector>

#include <result.hpp>
#include <shell/app.hpp>
#include <shell/json.hpp>
#include <whatwg/url.hpp>

namespace ostrel {

// Registers the configured schemes with the desktop.
Result<void> register_deep_link_schemes(shell::App& app);
// Subscribes `deep_link_listener` for the life of the process.
void subscribe_to_deep_links(shell::App& app);
// The links captured from the launch's command line; empty when there are none.
std::vector<whatwg::Url> launch_deep_links(shell::App& app);

// An event's payload: a JSON array of absolute URLs, of which the first is handled. Anything else
// is ignored.
void deep_link_listener(shell::App& app, const shell::Json& payload);

// The hosted application's URL with the link's query and fragment, or nothing when the link has
// neither (it then only brings the window to the front).
std::optional<whatwg::Url> deep_link_target(const whatwg::Url& link);

// Loads the link's target in the main window, then focuses it. Any thread.
void handle_deep_link(shell::App& app, const whatwg::Url& link);
// Unminimizes, shows and focuses the main window, in that order. Any thread.
void focus_main(shell::App& app);

// Run in the first instance when a second launch hands over its command line: a deep link in it
// is captured and handled, then the main window comes to the front. The directory is not used.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace ostrel
