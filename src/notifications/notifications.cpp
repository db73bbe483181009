#include "notifications/notifications.hpp"

namespace ostrel {

shell::Json to_json(const NotifyOutcome& outcome) { return {{"shown", outcome.shown}, {"sound", outcome.sound}}; }

// Not built yet: notifications and the badge come with the notification component.
Result<NotifyOutcome> desktop_notify(shell::App&, const std::string&, const std::optional<std::string>&,
                                     std::optional<bool>, std::optional<bool>) {
  return fail("desktop notifications are not available in this build");
}

Result<void> desktop_set_badge(shell::App&, uint32_t) { return fail("the launcher badge is not available in this build"); }

}  // namespace ostrel
