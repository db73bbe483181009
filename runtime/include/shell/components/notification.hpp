#pragma once
// Desktop notifications through the session bus.
#include <optional>
#include <string>

#include <result.hpp>

#include "shell/app.hpp"

namespace shell::notification {

struct Notification {
  std::string summary;
  std::string body;                       // empty: the notification has no body
  std::optional<std::string> sound_name;  // a freedesktop sound-theme name
};

Component component();

// Queues the notification for a blocking worker and returns at once; the D-Bus call and its
// outcome come later and are not reported. Fails only when the component is not part of `app`.
Result<void> show(App& app, Notification notification);

}  // namespace shell::notification
