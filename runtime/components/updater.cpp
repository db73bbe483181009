/*
 * Registers the updater component, whose setup reads its own settings and stores them, together
 * with the running executable's path, as managed UpdaterState; an unreadable setting fails the
 * setup.
 */
#include "shell/components/updater.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "shell/os_error.hpp"

namespace shell::updater {
namespace {

StartingExecutable find_starting_executable() {
  std::error_code ec;
  // /proc/self/exe resolves to the running program's file; a failure is kept as text rather than
  // failing setup, and only build later refuses it.
  auto path = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return StartingExecutable{.path = std::nullopt, .error = os_error_text(ec.value())};
  return StartingExecutable{.path = std::move(path), .error = {}};
}

}  // namespace

Component component() {
  return Component{
      .name = "updater",
      .setup = [](App& app) -> Result<void> {
        auto settings = read_settings(app.config().component_settings("updater"));
        if (!settings) return fail(settings.error());
        app.manage(std::make_shared<UpdaterState>(
            UpdaterState{.settings = std::move(*settings), .starting_executable = find_starting_executable()}));
        return {};
      },
  };
}

}  // namespace shell::updater
