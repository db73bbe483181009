#pragma once
#include <shell/app.hpp>

#include "updates/check.hpp"
#include "updates/pending_update.hpp"

namespace ostrel::updates {

// Registers PendingUpdate and starts the background update task: the first check 10 seconds from
// now, then one 6 hours after each check has ended. Called once, after the main window exists.
void start(shell::App& app);

}  // namespace ostrel::updates
