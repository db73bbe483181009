#pragma once
// The restart prompt after an installed update, and the restart it may lead to.
#include <functional>
#include <string>

#include <shell/app.hpp>

namespace ostrel::updates {

// The prompt's texts.
inline constexpr std::string_view restart_title = "Update ready";
inline constexpr std::string_view restart_now_label = "Restart now";
inline constexpr std::string_view later_label = "Later";
std::string restart_message(const std::string& version);

// Asks the user whether to restart into the installed version `version` and returns at once: no
// thread waits for the answer. "Later", closing the prompt, or an answer that never comes runs
// `declined`. "Restart now" stops the agent bridge and restarts the program from a blocking
// worker of the task pool; `declined` never runs and the process ends. Without the dialog
// component neither happens: the message goes to standard error and the caller is never resumed.
void ask_restart(shell::App& app, const std::string& version, std::function<void()> declined);

}  // namespace ostrel::updates
