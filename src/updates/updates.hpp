#pragma once
#include <shell/app.hpp>

namespace ostrel::updates {

// Starts the background update task. The checks come with the updater; until then nothing runs.
void start(shell::App& app);

}  // namespace ostrel::updates
