#pragma once
// Desktop notifications and the launcher badge.
#include <cstdint>
#include <optional>
#include <string>

#include <result.hpp>
#include <shell/app.hpp>

namespace ostrel {

struct NotifyOutcome {
  bool shown = false;  // handed to the notification service
  bool sound = false;  // a sound was asked for with it
};

shell::Json to_json(const NotifyOutcome& outcome);

Result<NotifyOutcome> desktop_notify(shell::App& app, const std::string& title, const std::optional<std::string>& body,
                                     std::optional<bool> force, std::optional<bool> sound);

Result<void> desktop_set_badge(shell::App& app, uint32_t count);

}  // namespace ostrel
