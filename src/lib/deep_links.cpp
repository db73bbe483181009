#include "lib/deep_links.hpp"

namespace ostrel {

// Not built yet: see the header.
Result<void> register_deep_link_schemes(shell::App&) { return {}; }
void subscribe_to_deep_links(shell::App&) {}
std::vector<std::string> launch_deep_links(shell::App&) { return {}; }
void handle_deep_link(shell::App&, const std::string&) {}
void on_second_instance(shell::App&, const std::vector<std::string>&, const std::string&) {}

}  // namespace ostrel
