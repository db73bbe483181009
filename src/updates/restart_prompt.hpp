#pragma once
#include <string>

#include <shell/app.hpp>

namespace ostrel::updates {

// Asks the user whether to restart into the installed version `version`; returns when the user
// declines or closes the prompt.
void ask_restart(shell::App& app, const std::string& version);

}  // namespace ostrel::updates
