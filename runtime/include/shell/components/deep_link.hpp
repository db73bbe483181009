#pragma once
// URL schemes the desktop hands to this program: the capture of a link from a command line, the
// record of the last captured link and its event, and the registration of the schemes with the
// desktop. Settings: component "deep-link", {"desktop": {"schemes": [...]}}.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <result.hpp>
#include <whatwg/url.hpp>

#include "shell/app.hpp"
#include "shell/json.hpp"

namespace shell::deep_link {

// Emitted at every capture; the payload is an array holding the captured URL's serialisation.
inline constexpr std::string_view new_url_event = "deep-link://new-url";

// Its setup captures a link from the process's own command line.
Component component();

// A command line (program name first) carries a deep link when exactly one argument follows the
// program name and it is valid UTF-8 and an absolute URL of a configured scheme. That URL then
// replaces the current deep links and the event is emitted, both under the record's lock, so
// listeners see captures in the order the record took them. Does nothing without the component.
void capture(App& app, const std::vector<std::string>& args);

// The last captured links (one URL), or nothing before the first capture or without the component.
std::optional<std::vector<whatwg::Url>> current(App& app);

// Subscribes a native listener to the event; it runs on the capturing thread, under the record's
// lock, so it must not call `capture` or `current`.
uint64_t on_new_url(App& app, std::function<void(const Json& payload)> listener);

// Registers every configured scheme with the desktop in order, stopping at the first failure.
Result<void> register_schemes(App& app);

}  // namespace shell::deep_link
