/*
 * Runs one update check. It applies the endpoint override, asks the updater for a release, and
 * skips a version already installed this run. It then downloads and installs, records the version
 * in PendingUpdate and asks to restart. check ties check_with to the application's updater and
 * prompt, and reports the end through `ended`.
 */
#include "updates/check.hpp"

#include <optional>

#include <shell/log.hpp>

#include "updates/endpoint_override.hpp"
#include "updates/log_target.hpp"
#include "updates/restart_prompt.hpp"

namespace ostrel::updates {

void check(shell::App& app, std::function<void(Result<void>)> ended) {
  std::optional<std::string> installed;
  auto outcome = check_with(shell::updater::builder(app), app.state<PendingUpdate>(),
                            [&installed](const std::string& version) { installed = version; });
  // An error, or no installation, ends the check here; otherwise `ended` waits for the prompt to
  // be declined.
  if (!outcome || !installed) return ended(std::move(outcome));
  ask_restart(app, *installed, [ended = std::move(ended)] { ended({}); });
}

Result<void> check_with(shell::updater::UpdaterBuilder builder, PendingUpdate& pending,
                        const std::function<void(const std::string& version)>& ask_restart) {
  if (auto url = endpoint_override()) {
    // An override that fails to parse fails the check; the configured endpoints are not used
    // instead.
    if (!*url) return fail(url->error());
    if (auto replaced = shell::updater::set_endpoints(builder, {std::move(url->value())}); !replaced) return replaced;
  }
  auto updater = shell::updater::build(std::move(builder));
  if (!updater) return fail(updater.error());
  auto found = shell::updater::check(*updater);
  if (!found) return fail(found.error());
  // No newer release: success with nothing done.
  if (!*found) return {};
  const shell::updater::Update& update = **found;
  const std::string announced = update.version.to_string();

  {
    std::lock_guard lock(pending.mutex);
    // Installed earlier in this run and its restart declined: nothing to do until a restart.
    if (pending.version == announced) return {};
  }
  shell::log::info(log_target,
                   "downloading update " + announced + " (running " + update.current_version.to_string() + ")");
  auto installed = shell::updater::download_and_install(
      update, [](std::size_t, std::optional<uint64_t>) {}, [] {});
  if (!installed) return installed;
  {
    std::lock_guard lock(pending.mutex);
    // Recorded only after a successful installation, so a failed download is tried again at the
    // next check.
    pending.version = announced;
  }
  ask_restart(announced);
  return {};
}

}  // namespace ostrel::updates
