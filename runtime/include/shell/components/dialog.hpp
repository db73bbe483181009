#pragma once
// Native dialogs: messages and file and folder choosers.
#include <functional>
#include <optional>
#include <string>

#include "shell/app.hpp"

namespace shell::dialog {
// Its setup registers the managed state Dialogs.
Component component();

// A modal message dialog with two buttons, attached to no window, with the information icon.
struct MessageDialog {
  std::string message;       // the secondary text
  std::string title;         // the window title and the primary text
  std::string ok_label;      // the accepting button (the OK response)
  std::string cancel_label;  // the declining button (the Cancel response)
};

// The component's managed state: present once the component has been set up.
class Dialogs {
 public:
  explicit Dialogs(std::string default_title) : default_title_(std::move(default_title)) {}

  // A message dialog with the component's defaults: the product name as title, "Ok" and "Cancel".
  MessageDialog message_dialog(std::string message) const;
  // Shows the dialog and returns at once; any thread. The main thread hands the dialog to the
  // toolkit and starts a plain thread that waits for the answer and runs `answered` there: true
  // exactly when the pressed button's label is the accepting label. Closing the dialog (the
  // window's close button, Escape) counts as the declining button. If the waiting thread cannot
  // be started, `answered` is dropped without being called.
  void show_message(MessageDialog dialog, std::function<void(bool accepted)> answered) const;

 private:
  std::string default_title_;
};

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
