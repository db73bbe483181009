#pragma once
// The main window's navigation policy: what stays in the window, what goes to the desktop, and
// which new-window requests become in-app tabs, browser tabs or popup windows.
#include <string>

#include <shell/app.hpp>

namespace ostrel {

// http, https, about, blob and data URLs: the kinds a web view shows itself.
bool is_web_url(const std::string& url);
// A URL of the hosted application's origin, or https on the application host at any port.
bool is_app_url(const std::string& url);

// Whether the main window or a popup window may navigate to `url`; other schemes are handed to
// the desktop.
bool decide_navigation(shell::App& app, const std::string& url);
// A popup window for a sized request, or nullptr once the URL went to an in-app tab or the browser.
shell::Window* decide_new_window(shell::App& app, const std::string& url, const shell::NewWindowFeatures& features);
// A popup window's new-window requests: a popup runs the main window's page scripts (its web view
// shares the opener's), whose link-click script sends outside links through window.open. They go
// where the main window's unsized requests go, an in-app tab or the browser; a popup opens no
// popup of its own. Always nullptr.
shell::Window* decide_popup_new_window(shell::App& app, const std::string& url);

}  // namespace ostrel
