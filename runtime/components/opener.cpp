#include "shell/components/opener.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "page_script_sources.hpp"
#include "shell/read_file.hpp"

namespace shell::opener {
namespace {

struct OpenerState {
  std::function<bool()> under_wsl;
};

// Under WSL the target travels to the Windows side in this variable, named in WSLENV.
constexpr const char* wsl_target_variable = "SHELL_OPEN_TARGET";
// An existing path is opened as an item; anything else (a URL) is started, which hands it to the
// Windows default handler.
constexpr const char* wsl_open_script =
    "$target = $env:SHELL_OPEN_TARGET; "
    "if (Test-Path -LiteralPath $target) { Invoke-Item -LiteralPath $target } else { Start-Process $target }";

std::string wslenv_with_target() {
  const char* current = std::getenv("WSLENV");
  std::string value = current ? current : "";
  if (!value.empty()) value += ':';
  return value + wsl_target_variable;
}

bool contains_ignoring_case(std::string text, std::string_view needle) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text.find(needle) != std::string::npos;
}

}  // namespace

bool running_under_wsl() {
  for (const char* name : {"WSL_DISTRO_NAME", "WSL_INTEROP"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return contains_ignoring_case(read_regular_file("/proc/sys/kernel/osrelease").value_or(""), "microsoft");
}

Component component(Options options) {
  auto state = std::make_shared<OpenerState>(OpenerState{std::move(options.under_wsl)});
  return Component{
      .name = "opener",
      .setup =
          [state](App& app) -> Result<void> {
        app.manage(state);
        return {};
      },
      .page_script = options.intercept_link_clicks ? std::string(js::opener_js) : std::string(),
  };
}

std::vector<Launcher> launchers(const std::string& target, bool under_wsl) {
  // A leading "-" would read as an option; a URL never starts with one.
  const std::string safe_target = target.starts_with('-') ? "./" + target : target;
  std::vector<Launcher> list;
  if (under_wsl)
    list.push_back({"powershell.exe",
                    {"-NoProfile", "-NonInteractive", "-Command", wsl_open_script},
                    {{wsl_target_variable, target}, {"WSLENV", wslenv_with_target()}}});
  list.push_back({"xdg-open", {safe_target}, {}});
  list.push_back({"gio", {"open", safe_target}, {}});
  list.push_back({"gnome-open", {safe_target}, {}});
  list.push_back({"kde-open6", {"--", target}, {}});
  list.push_back({"kde-open5", {"--", target}, {}});
  list.push_back({"kde-open", {"--", target}, {}});
  return list;
}

Result<void> open_url(App& app, const std::string& target) {
  auto& state = app.state<OpenerState>();
  return open_with(launchers(target, state.under_wsl && state.under_wsl()));
}

}  // namespace shell::opener
