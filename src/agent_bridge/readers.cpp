/*
 * Runs the reading side of one sidecar. read_replies parses each stdout line as JSON and either
 * forwards it as an event or completes the pending call with the same id. Invalid UTF-8, the end
 * of output, or the released event stops the reading; calls registered for that generation then
 * fail as stopped. read_diagnostics only logs stderr lines, and only when logging is enabled.
 */
#include "agent_bridge/readers.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <shell/json_reader.hpp>
#include <shell/log.hpp>
#include <utf8/utf8.hpp>

#include "agent_bridge/bridge_error.hpp"
#include "agent_bridge/line_reader.hpp"
#include "agent_bridge/log_target.hpp"

namespace ostrel {
namespace {

using shell::Json;

// "error" wins over "result", and a reply with neither completes with null; e.g.
// {"id":3,"result":5} delivers 5.
void complete(PendingCall call, Json reply) {
  if (auto error = reply.find("error"); error != reply.end()) {
    call.reply.send(Err{std::move(*error)});
  } else if (auto result = reply.find("result"); result != reply.end()) {
    call.reply.send(std::move(*result));
  } else {
    call.reply.send(Json(nullptr));
  }
}

void handle_line(StdoutReader& reader, const std::string& line) {
  auto read = shell::read_json(line);
  if (!read) {
    shell::log::warn(agent_bridge_log_target, "agent bridge: unreadable line: " + line);
    return;
  }
  Json& value = *read;
  if (!value.is_object()) return;
  if (auto event = value.find("event"); event != value.end()) {
    if (auto sent = reader.emit_event(*event); !sent)
      shell::log::error(agent_bridge_log_target, "agent bridge: could not forward event: " + sent.error());
    return;
  }
  auto id = value.find("id");
  if (id == value.end() || !id->is_number_unsigned()) return;
  std::optional<PendingCall> waiting;
  {
    auto calls = reader.pending->lock();
    // Extracted under the lock so only one line can take a call; a repeated id finds nothing.
    // Completion runs after the lock is released.
    if (auto node = calls->extract(id->get<uint64_t>())) waiting = std::move(node.mapped());
  }
  if (waiting) complete(std::move(*waiting), std::move(value));
}

// Fails the calls that were written to this process; calls written to a newer one stay.
void fail_waiting_calls(StdoutReader& reader) {
  std::vector<PendingCall> orphaned;
  {
    auto calls = reader.pending->lock();
    // Set under the pending lock that register_reply checks it under, so no call can register for
    // this process once its calls are being failed.
    reader.output->ended = true;
    for (auto it = calls->begin(); it != calls->end();) {
      if (it->second.generation == reader.generation) {
        orphaned.push_back(std::move(it->second));
        it = calls->erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& call : orphaned)
    call.reply.send(Err{bridge_error(bridge_messages::stopped, "agent_error")});
}

}  // namespace

void read_replies(StdoutReader reader) {
  LineReader lines(std::move(reader.fd), reader.released->fd());
  while (auto line = lines.next()) {
    if (!utf8::is_valid(*line)) break;
    handle_line(reader, *line);
  }
  lines.close();
  fail_waiting_calls(reader);
  shell::log::info(agent_bridge_log_target,
                   "agent bridge (generation " + std::to_string(reader.generation) + ") exited");
}

void read_diagnostics(shell::process::UniqueFd fd, std::shared_ptr<const WakeEvent> released) {
  LineReader lines(std::move(fd), released->fd());
  while (auto line = lines.next()) {
    if (shell::log::enabled()) shell::log::info(agent_bridge_log_target, "agent bridge: " + utf8::lossy(*line));
  }
}

}  // namespace ostrel
