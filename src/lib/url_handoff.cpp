/*
 * Hands URLs elsewhere: into the main window's page as a tab-opening script, or to the desktop's
 * opener. Failures are logged, not returned.
 */
#include "lib/url_handoff.hpp"

#include <shell/components/opener.hpp>
#include <shell/json.hpp>
#include <shell/log.hpp>
#include <shell/replace_all.hpp>

#include "lib/log_target.hpp"

namespace ostrel {
namespace {

// Quotes text as one JSON string literal for the script; text the JSON library rejects becomes an
// empty literal.
std::string json_string(const std::string& text) {
  try {
    return shell::Json(text).dump();
  } catch (const shell::Json::exception&) {
    return "\"\"";  // not UTF-8
  }
}

constexpr std::string_view open_tab_template =
    "window.__OSTREL_OPEN_TAB__ ? window.__OSTREL_OPEN_TAB__({}) : (window.location.href = {});";

}  // namespace

std::string open_tab_script(const std::string& url) {
  std::string script(open_tab_template);
  // Both placeholders get the same literal: a"b gives __OSTREL_OPEN_TAB__("a\"b") :
  // (window.location.href = "a\"b").
  shell::replace_all(script, "{}", json_string(url));
  return script;
}

void open_in_app_tab(shell::App& app, const std::string& url) {
  shell::Window* main = app.window("main");
  // Without a main window the URL is dropped and nothing is logged.
  if (!main) return;
  main->eval(open_tab_script(url), [url](const std::string& error) {
    shell::log::error(lib_log_target, "could not open " + url + " in a tab: " + error);
  });
}

void open_in_browser(shell::App& app, const std::string& url) {
  auto opened = shell::opener::open_url(app, url);
  if (!opened) shell::log::error(lib_log_target, "could not open " + url + " in the browser: " + opened.error());
}

}  // namespace ostrel
