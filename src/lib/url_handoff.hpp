#pragma once
// Handing a URL elsewhere: to the hosted application as one of its tabs, or to the desktop.
#include <string>

#include <shell/app.hpp>

namespace ostrel {

// Asks the main window's page to open `url` as an in-app tab, through its __OSTREL_OPEN_TAB__
// function, or navigates the page to it when it has none. Failures are logged.
void open_in_app_tab(shell::App& app, const std::string& url);
// Hands `url` to the desktop's default handler. Failures are logged.
void open_in_browser(shell::App& app, const std::string& url);

// The script open_in_app_tab runs in the main window's page.
std::string open_tab_script(const std::string& url);

}  // namespace ostrel
