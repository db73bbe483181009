#pragma once
#include <string>

#include <shell/app.hpp>

namespace ostrel {

// Whether the main window may navigate to `url`.
bool decide_navigation(shell::App& app, const std::string& url);
// A window for the page's new-window request, or nullptr to refuse it.
shell::Window* decide_new_window(shell::App& app, const std::string& url, const shell::NewWindowFeatures& features);

}  // namespace ostrel
