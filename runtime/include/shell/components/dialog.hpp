#pragma once
// Native dialogs: messages and file and folder choosers.
#include <functional>
#include <optional>
#include <string>

#include "shell/app.hpp"

namespace shell::dialog {
Component component();

// A request for the user to choose one folder. No filters, no starting folder, no proposed name.
struct FolderRequest {
  std::string title;                   // an empty text is an empty title
  std::optional<std::string> parent{};  // label of the window the chooser belongs to, if it still exists
};

// Shows the toolkit's folder chooser (created on the main thread, not modal) and returns at once.
// `done` runs once, on the main thread, with the chosen folder's local path, or nullopt when the
// user cancels or closes the chooser or the path is not valid UTF-8. Any thread.
void pick_folder(App& app, FolderRequest request, std::function<void(std::optional<std::string>)> done);

}  // namespace shell::dialog
