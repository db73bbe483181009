#pragma once
// The working folder for the agent, chosen in the desktop's folder chooser.
#include <functional>
#include <optional>
#include <string>

namespace shell {
class App;
}

namespace ostrel {

inline constexpr const char* default_folder_title = "Choose the folder your AI agent works in";

// Shows a folder chooser for the window `window_label` with `title` (the default title when the
// page gave none; an empty text is a title too). `done` runs once with the chosen folder's path,
// or nullopt when the user chose none or the answer was lost.
void ai_bridge_pick_folder(shell::App& app, const std::string& window_label, std::optional<std::string> title,
                           std::function<void(std::optional<std::string>)> done);

}  // namespace ostrel
