#pragma once
// One update check: the endpoint override, the updater, the release manifest, the same-version
// rule, then download, installation and the restart prompt.
#include <functional>
#include <string>

#include <result.hpp>
#include <shell/app.hpp>
#include <shell/components/updater.hpp>

#include "updates/pending_update.hpp"

namespace ostrel::updates {

// Blocks until the check has ended (network, installation, the user's answer). Only the update
// task calls it, on a thread meant for blocking work.
Result<void> check(shell::App& app);

// The same with its parts given: the builder of this check, the pending update and the prompt.
Result<void> check_with(shell::updater::UpdaterBuilder builder, PendingUpdate& pending,
                        const std::function<void(const std::string& version)>& ask_restart);

}  // namespace ostrel::updates
