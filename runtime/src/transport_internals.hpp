#pragma once
// Pieces both transports share.
#include <string>

#include "shell/app.hpp"
#include "shell/json.hpp"
#include "shell/json_reader.hpp"

namespace shell {

// Compares the key of a call with the process's key. A mismatch is written to standard error,
// naming the received key only, and the call is dropped without any answer.
bool invoke_key_matches(App& app, const std::string& received);
// The compact JSON text of an error value; a value that cannot be written becomes a string.
std::string error_json_text(const Json& error);

}  // namespace shell
