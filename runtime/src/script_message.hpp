#pragma once
// The text a page posts to the script-message handler "ipc", read into a command request.
#include <string_view>

#include <result.hpp>

#include "shell/channel.hpp"

namespace shell {

struct ScriptMessage {
  CommandRequest request;  // without the page URL, which the handler takes from the web view
  bool custom_protocol_blocked = false;
};

// The error is the JSON reader's message, or names the field that is missing or of the wrong type.
Result<ScriptMessage> parse_script_message(std::string_view text);

}  // namespace shell
