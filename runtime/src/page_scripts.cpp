/*
 * Builds the scripts injected into one web view, in order: bridge with open features, bootstrap,
 * transport, metadata, main, then each component's non-empty page script. Placeholders are
 * replaced with JSON-encoded values.
 */
#include "page_scripts.hpp"

#include "page_script_sources.hpp"
#include "shell/json.hpp"
#include "shell/replace_all.hpp"

namespace shell {
namespace {

std::string filled(std::string text, std::string_view placeholder, const std::string& value) {
  replace_all(text, placeholder, value);
  return text;
}

}  // namespace

std::vector<std::string> runtime_page_scripts(App& app, const std::string& label) {
  std::vector<std::string> scripts;
  // JSON-encoded, so the key lands in the script as a quoted string literal.
  const std::string key = Json(app.invoke_key()).dump();
  // The web-view layer's own part: the script-message bridge and the new-window features.
  scripts.push_back(std::string(js::bridge_js) +
                    filled(std::string(js::open_features_js), "__SHELL_INVOKE_KEY_VALUE__", key));
  scripts.emplace_back(js::bootstrap_js);
  scripts.push_back(filled(std::string(js::transport_js), "__SHELL_INVOKE_KEY_VALUE__", key));
  std::string metadata = filled(std::string(js::metadata_js), "__SHELL_WINDOW_LABEL__", Json(label).dump());
  scripts.push_back(filled(std::move(metadata), "__SHELL_WEBVIEW_LABEL__", Json(label).dump()));
  std::string main(js::main_js);
  // Prepended to main's text, so the prototype is frozen before main's own code runs.
  if (app.config().app.security.freeze_object_prototype) main = "Object.freeze(Object.prototype);\n" + main;
  scripts.push_back(std::move(main));
  for (const auto& c : app.components())
    if (!c.page_script.empty()) scripts.push_back("(function () { " + c.page_script + " })();");
  return scripts;
}

}  // namespace shell
