/*
 * Picks a deep link out of the arguments only when exactly one follows the program name, it is
 * valid UTF-8, it parses as a URL and its scheme is among the given schemes; otherwise nothing.
 */
#include "shell/components/deep_link/command_line.hpp"

#include <glib.h>

#include <algorithm>

namespace shell::deep_link {

std::optional<whatwg::Url> link_in_command_line(const std::vector<std::string>& args,
                                                const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  const std::string& arg = args[1];
  if (!g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) return std::nullopt;
  auto url = whatwg::parse(arg);
  if (!url || std::find(schemes.begin(), schemes.end(), url->scheme) == schemes.end()) return std::nullopt;
  return std::move(*url);
}

}  // namespace shell::deep_link
