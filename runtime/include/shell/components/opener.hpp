#pragma once
// Opening URLs with the desktop's default handler.
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <result.hpp>

#include "shell/app.hpp"

namespace shell::opener {

// Whether this Linux runs inside the Windows Subsystem for Linux.
bool running_under_wsl();

struct Options {
  bool intercept_link_clicks = true;  // installs the page script that turns new-window link clicks into calls
  std::function<bool()> under_wsl = running_under_wsl;
};

Component component(Options options = {});

// One desktop tool that can open a target, as it is started.
struct Launcher {
  std::string program;  // looked up on PATH
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> extra_env;  // laid over the program's environment
};

// The tools to try for `target`, in order: the Windows side under WSL, then the Linux desktops'.
std::vector<Launcher> launchers(const std::string& target, bool under_wsl);

// How long a started launcher is waited for; one still running then has taken the target.
inline constexpr std::chrono::milliseconds launcher_wait_limit{250};

// Starts the launchers in turn, each detached in a session of its own with its standard streams on
// the null device, until one succeeds: it exits with status 0 or is still running when the wait
// ends (a waiter thread reaps it later). When all fail: the first non-zero exit, else the latest
// start failure. (Tests that must see each launcher's exit wait longer.)
Result<void> open_with(const std::vector<Launcher>& launchers,
                       std::chrono::milliseconds wait_limit = launcher_wait_limit);

// Hands `target` to the desktop. The component must be part of `app`.
Result<void> open_url(App& app, const std::string& target);

}  // namespace shell::opener
