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

// Blocks through the network and the installation, then, after an installation, shows the restart
// prompt and returns without waiting for the answer; `ended` runs once the check has ended ("Later"
// included). Only the update task calls it, on a thread meant for blocking work.
void check(shell::App& app, std::function<void(Result<void>)> ended);

// The check up to the installation, with its parts given: the builder of this check, the pending
// update, and the prompt, called last with the installed version.
Result<void> check_with(shell::updater::UpdaterBuilder builder, PendingUpdate& pending,
                        const std::function<void(const std::string& version)>& ask_restart);

}  // namespace ostrel::updates
