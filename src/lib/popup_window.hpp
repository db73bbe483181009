#pragma once
// Windows that pages open with a size: "popup-0", "popup-1", ... beside the main window.
#include <atomic>
#include <cstdint>
#include <string>

#include <shell/app.hpp>

namespace ostrel {

// Numbers popup windows for the life of the process; every attempt takes one, failed or not.
extern std::atomic<uint32_t> POPUP_COUNTER;

// The label for the next popup window, taking its number from POPUP_COUNTER.
std::string next_popup_label();

// Builds the popup window that answers the page's sized window-opening request for `url`: its
// web view is related to the opener, which keeps window.opener and shared storage working. Its
// navigations are decided as the main window's; one whose navigation goes to the desktop before
// it has shown a page closes. nullptr when it cannot be built (logged).
shell::Window* open_popup_window(shell::App& app, const std::string& url, const shell::NewWindowFeatures& features);

}  // namespace ostrel
