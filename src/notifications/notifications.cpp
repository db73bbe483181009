/*
 * Shows notifications for the page and sets the launcher badge on the main window. A notification
 * is skipped while the main window has focus unless forced. Its title and body are clipped before
 * the notification component gets them.
 */
#include "notifications/notifications.hpp"

#include <shell/components/notification.hpp>
#include <shell/log.hpp>

#include "notifications/clip.hpp"

namespace ostrel {
namespace {

constexpr std::string_view log_target = "ostrel_desktop_lib::notifications";
// Counted in Unicode scalar values by clip: a 130-character title becomes its first 119 characters
// and "…".
constexpr std::size_t title_limit = 120;
constexpr std::size_t body_limit = 400;
constexpr const char* sound_name = "message-new-instant";

}  // namespace

shell::Json to_json(const NotifyOutcome& outcome) { return {{"shown", outcome.shown}, {"sound", outcome.sound}}; }

Result<NotifyOutcome> desktop_notify(shell::App& app, const std::string& title, const std::optional<std::string>& body,
                                     std::optional<bool> force, std::optional<bool> sound) {
  const bool with_sound = sound.value_or(false);
  // The user is looking at the application itself: a notification would only repeat it.
  if (!force.value_or(false)) {
    if (shell::Window* main = app.window("main"); main && main->is_focused()) {
      shell::log::info(log_target, "notification skipped, window focused: " + title);
      // A skip is a success with shown and sound both false.
      return NotifyOutcome{};
    }
  }

  shell::notification::Notification notification;
  notification.summary = clip(title, title_limit);
  // Checked after clipping, so an empty or all-white-space title also gives no notification and no
  // log record.
  if (notification.summary.empty()) return NotifyOutcome{};
  shell::log::info(log_target, "notification shown: " + notification.summary);
  if (body) notification.body = clip(*body, body_limit);
  if (with_sound) notification.sound_name = sound_name;

  if (auto handed = shell::notification::show(app, std::move(notification)); !handed) {
    shell::log::error(log_target, "notification failed: " + handed.error());
    // The service's refusal is logged and also returned to the caller as the error.
    return fail(handed.error());
  }
  return NotifyOutcome{.shown = true, .sound = with_sound};
}

Result<void> desktop_set_badge(shell::App& app, uint32_t count) {
  shell::Window* main = app.window("main");
  if (!main) return {};
  // Zero clears the badge rather than showing 0; the badge is tied to the desktop entry named
  // after the package plus ".desktop".
  main->set_badge_count(count == 0 ? std::nullopt : std::optional<int64_t>(count), app.package().name + ".desktop");
  return {};
}

}  // namespace ostrel
