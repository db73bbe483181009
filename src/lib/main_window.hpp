#pragma once
#include <string>
#include <string_view>

#include <result.hpp>
#include <shell/app.hpp>
#include <whatwg/url.hpp>

namespace ostrel {

// The hosted application's URL, parsed on every call.
whatwg::Url app_url();

Result<void> create_main_window(shell::App& app);

// Every web view of the program presents itself with this string.
inline constexpr std::string_view user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 "
    "Safari/537.36 Edg/130.0.0.0";

// The main window's page scripts, in the order they are added.
extern const std::string_view desktop_marker_script;
extern const std::string_view context_menu_script;
std::string link_click_script();

}  // namespace ostrel
