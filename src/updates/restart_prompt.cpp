#include "updates/restart_prompt.hpp"

#include <cstdio>
#include <memory>

#include <shell/components/dialog.hpp>
#include <shell/oneshot.hpp>

#include "agent_bridge/agent_bridge.hpp"

namespace ostrel::updates {

std::string restart_message(const std::string& version) {
  return "Ostrel " + version + " is ready. Restart now to finish updating?";
}

void ask_restart(shell::App& app, const std::string& version, std::function<void()> declined) {
  auto [answer_tx, answer_rx] = shell::make_oneshot<bool>();
  auto dialogs = app.try_state<shell::dialog::Dialogs>();
  if (!dialogs) {
    // A program error: it ends the update task, while the rest of the program goes on.
    std::fprintf(stderr, "state() called before manage() for shell::dialog::Dialogs\n");
    return;
  }
  shell::dialog::MessageDialog prompt = dialogs->message_dialog(restart_message(version));
  prompt.title = restart_title;
  prompt.ok_label = restart_now_label;
  prompt.cancel_label = later_label;
  // The sender lives in the callback; dropping the callback unanswered closes the channel.
  auto sender = std::make_shared<shell::OneshotSender<bool>>(std::move(answer_tx));
  dialogs->show_message(std::move(prompt), [sender](bool accepted) { sender->send(accepted); });

  answer_rx.then([&app, declined = std::move(declined)](std::optional<bool> accepted) {
    if (!accepted.value_or(false)) return declined();
    // Stopping the sidecar waits up to 3 seconds, and the restart blocks its thread for good.
    app.pool().spawn_blocking([&app] {
      app.state<AgentBridge>().stop();
      app.restart();
    });
  });
}

}  // namespace ostrel::updates
