/*
 * Routes URLs by kind. Web URLs stay in their window and other schemes go to the desktop. Unsized
 * new-window requests become in-app tabs for the hosted application and browser tabs otherwise,
 * and sized ones become popup windows. Every check parses its URL afresh.
 */
#include "lib/navigation.hpp"

#include <whatwg/url.hpp>

#include "lib/main_window.hpp"
#include "lib/popup_window.hpp"
#include "lib/url_handoff.hpp"

namespace ostrel {

bool is_web_url(const std::string& text) {
  auto url = whatwg::parse(text);
  if (!url) return false;
  const auto& s = url->scheme;
  return s == "http" || s == "https" || s == "about" || s == "blob" || s == "data";
}

bool is_app_url(const std::string& text) {
  auto url = whatwg::parse(text);
  if (!url) return false;
  const whatwg::Url app = app_url();
  const std::string origin = url->origin();
  // An opaque origin ("null") equals no other origin.
  if (origin != "null" && origin == app.origin()) return true;
  return url->scheme == "https" && url->host && url->host == app.host;
}

bool decide_navigation(shell::App& app, const std::string& url) {
  if (is_web_url(url)) return true;
  open_in_browser(app, url);
  return false;
}

namespace {

void open_elsewhere(shell::App& app, const std::string& url) {
  if (is_app_url(url))
    open_in_app_tab(app, url);
  else
    open_in_browser(app, url);
}

}  // namespace

shell::Window* decide_new_window(shell::App& app, const std::string& url, const shell::NewWindowFeatures& features) {
  // A size in the features is what makes a request a popup window.
  if (features.size) return open_popup_window(app, url, features);
  open_elsewhere(app, url);
  return nullptr;
}

shell::Window* decide_popup_new_window(shell::App& app, const std::string& url) {
  open_elsewhere(app, url);
  return nullptr;
}

}  // namespace ostrel
