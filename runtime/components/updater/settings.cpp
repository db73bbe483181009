/*
 * Reads the updater settings object into UpdaterSettings and stops at the first invalid field.
 * endpoints must be a list of URL strings, each with the https scheme, and pubkey must be a
 * string. The optional windows object may hold an installMode of basicUi, quiet or passive.
 */
#include "shell/components/updater/settings.hpp"

namespace shell::updater {

Result<UpdaterSettings> read_settings(const Json* settings) {
  if (!settings || !settings->is_object()) return fail("the updater settings must be an object");
  UpdaterSettings out;

  auto endpoints = settings->find("endpoints");
  if (endpoints == settings->end()) return fail("missing field `endpoints` in the updater settings");
  if (!endpoints->is_array()) return fail("the updater setting `endpoints` must be a list of URLs");
  // An empty list is accepted and leaves no endpoints.
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string()) return fail("the updater setting `endpoints` must be a list of URLs");
    auto url = whatwg::parse(endpoint.get<std::string>());
    if (!url) return fail(url.error());
    // A single non-https endpoint fails the whole settings object, not just that entry.
    if (url->scheme != "https") return fail(insecure_endpoint_error);
    out.endpoints.push_back(std::move(*url));
  }

  auto pubkey = settings->find("pubkey");
  if (pubkey == settings->end()) return fail("missing field `pubkey` in the updater settings");
  if (!pubkey->is_string()) return fail("the updater setting `pubkey` must be a string");
  out.pubkey = pubkey->get<std::string>();

  // A null windows counts as absent. An object without installMode leaves windows_install_mode as
  // UpdaterSettings sets it.
  if (auto windows = settings->find("windows"); windows != settings->end() && !windows->is_null()) {
    auto mode = windows->is_object() ? windows->find("installMode") : windows->end();
    if (windows->is_object() && mode != windows->end()) {
      if (!mode->is_string()) return fail("the updater setting `windows.installMode` must be a string");
      const auto text = mode->get<std::string>();
      if (text != "basicUi" && text != "quiet" && text != "passive")
        return fail("unknown variant `" + text + "`, expected one of `basicUi`, `quiet`, `passive`");
      out.windows_install_mode = text;
    } else if (!windows->is_object()) {
      return fail("the updater setting `windows` must be an object");
    }
  }
  return out;
}

}  // namespace shell::updater
