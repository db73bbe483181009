#pragma once
// How the HTTP client reads environment variables: the process environment, or a table in tests.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell::updater {

// The variable's value; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment, read at the moment of each call.
std::optional<std::string> process_env(std::string_view name);

}  // namespace shell::updater
