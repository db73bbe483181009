#pragma once
// The arguments of the event component's listen and unlisten commands as a page sends them, and
// the script that records a listener in the page.
#include <cstdint>
#include <string>

#include <result.hpp>

#include "shell/events.hpp"
#include "shell/invoke.hpp"

namespace shell {

struct ListenArgs {
  std::string event;
  EventTarget target;
  uint32_t handler = 0;  // the page callback that handles the event
};

struct UnlistenArgs {
  std::string event;
  uint32_t event_id = 0;
};

// `command` is the command's name within the component, for the invalid-args messages.
// The "event" argument, a valid event name.
Result<std::string> decode_event_name(const InvokeBody& body, const std::string& command);
Result<ListenArgs> decode_listen_args(const InvokeBody& body, const std::string& command);
Result<UnlistenArgs> decode_unlisten_args(const InvokeBody& body, const std::string& command);

// Defines the listener `id` in the page's listener registry, creating the registry and the
// event's entry when missing.
std::string listener_registration_script(const ListenArgs& listen, uint32_t id);

}  // namespace shell
