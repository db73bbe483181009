#pragma once
// What the bridge needs of the application around it. The program fills it from shell::App; tests
// fill it themselves, with a directory of their own in place of the executable's.
#include <filesystem>
#include <functional>
#include <optional>

#include <result.hpp>
#include <shell/json.hpp>

namespace shell {
class App;
}

namespace ostrel {

struct BridgeHost {
  // Where the sidecar and its adapters are looked for: the executable's directory.
  std::function<std::optional<std::filesystem::path>()> executable_dir;
  // The installed resources, whose "agent/OSTREL.md" is the sidecar's instructions file.
  std::function<std::optional<std::filesystem::path>()> resource_dir;
  // Sends "ai-bridge-event" with the payload to every page.
  std::function<Result<void>(const shell::Json& payload)> emit_event;
};

BridgeHost bridge_host(shell::App& app);

}  // namespace ostrel
