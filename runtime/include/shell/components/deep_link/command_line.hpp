#pragma once
// The deep link that a command line carries, if any.
#include <optional>
#include <string>
#include <vector>

#include <whatwg/url.hpp>

namespace shell::deep_link {

// A command line (program name first) carries a deep link when exactly one argument follows the
// program name and it is valid UTF-8 and an absolute URL of one of `schemes`.
std::optional<whatwg::Url> link_in_command_line(const std::vector<std::string>& args,
                                                const std::vector<std::string>& schemes);

}  // namespace shell::deep_link
