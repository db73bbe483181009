/*
 * Opens the desktop folder chooser and passes its answer to `done` through a oneshot channel. A
 * dialog callback that is dropped without answering still reaches `done`, as no folder.
 */
#include "agent_bridge/pick_folder.hpp"

#include <memory>

#include <shell/app.hpp>
#include <shell/components/dialog.hpp>
#include <shell/oneshot.hpp>

namespace ostrel {

void ai_bridge_pick_folder(shell::App& app, const std::string& window_label, std::optional<std::string> title,
                           std::function<void(std::optional<std::string>)> done) {
  using Answer = std::optional<std::string>;
  auto [sender, receiver] = shell::make_oneshot<Answer>();
  // An answer that never comes (the completion dropped unused) reads as no folder.
  receiver.then([done = std::move(done)](std::optional<Answer> answer) { done(answer ? std::move(*answer) : Answer()); });
  // Held by a shared pointer so copies of the dialog callback all send through this one sender;
  // the receiver sees no answer once the last copy is gone unused.
  auto slot = std::make_shared<shell::OneshotSender<Answer>>(std::move(sender));
  shell::dialog::pick_folder(app,
                             shell::dialog::FolderRequest{
                                 .title = title ? std::move(*title) : std::string(default_folder_title),
                                 .parent = window_label,
                             },
                             [slot](Answer path) { slot->send(std::move(path)); });
}

}  // namespace ostrel
