#pragma once
// Deep links with the "ostrel" scheme. Registration with the desktop, the subscription and the
// launch link wait for the deep-link component; until then there are none, which is what a
// desktop without registration gives.
#include <string>
#include <vector>

#include <result.hpp>
#include <shell/app.hpp>

namespace ostrel {

Result<void> register_deep_link_schemes(shell::App& app);
void subscribe_to_deep_links(shell::App& app);
std::vector<std::string> launch_deep_links(shell::App& app);
void handle_deep_link(shell::App& app, const std::string& url);
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace ostrel
