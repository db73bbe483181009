#include "lib/navigation.hpp"

#include <whatwg/url.hpp>

namespace ostrel {

namespace {
bool is_web_url(const std::string& text) {
  auto url = whatwg::parse(text);
  if (!url) return false;
  const auto& s = url->scheme;
  return s == "http" || s == "https" || s == "about" || s == "blob" || s == "data";
}
}  // namespace

// Handing other schemes, in-app tabs and popups to the desktop comes with the opener; until
// then such requests are refused and the page stays where it is.
bool decide_navigation(shell::App&, const std::string& url) { return is_web_url(url); }

shell::Window* decide_new_window(shell::App&, const std::string&, const shell::NewWindowFeatures&) { return nullptr; }

}  // namespace ostrel
