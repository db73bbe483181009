/*
 * Asks the configured endpoints for a release manifest and turns the first usable one into an
 * Update. For each endpoint, check fills placeholders into the URL, fetches it as JSON and parses
 * the manifest. A 204 status means no update, while transport and manifest errors move on to the
 * next endpoint. Once a manifest is in hand, is_update compares its version with the running one.
 * platform_keys then gives the keys to look up in order, and the first entry found supplies the
 * download URL and signature.
 */
#include "shell/components/updater/update_check.hpp"

#include "shell/components/updater/endpoint_url.hpp"
#include "shell/components/updater/http_client.hpp"
#include "shell/components/updater/json_document.hpp"
#include "shell/components/updater/release_manifest.hpp"
#include "shell/components/updater/log_target.hpp"
#include "shell/log.hpp"

namespace shell::updater {
namespace {

std::string decoding_error(const whatwg::Url& url) {
  return "error decoding response body for url (" + url.href() + ")";
}

// Formats the keys as a bracketed, quoted list, for example ["a", "b"].
std::string key_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (size_t i = 0; i < keys.size(); ++i) out += (i ? ", \"" : "\"") + keys[i] + "\"";
  return out + "]";
}

struct Served {
  ReleaseManifest manifest;
  Json raw;
};

}  // namespace

// With downgrades allowed, any different version counts, such as 1.0.0 announced while 1.2.0 runs.
// Otherwise only a higher version does.
bool is_update(const semver::Version& announced, const semver::Version& running, bool allow_downgrades) {
  const int order = semver::compare(announced, running);
  return allow_downgrades ? order != 0 : order > 0;
}

Result<std::optional<Update>> check(const Updater& u) {
  const PlaceholderValues values{.current_version = u.current_version.to_string(),
                                 .target = u.target,
                                 .arch = u.arch,
                                 .bundle_type = std::string(placeholder_word(u.kind))};
  std::optional<std::string> last_error;
  std::optional<Served> served;

  for (const auto& endpoint : u.settings.endpoints) {
    auto url = fill_placeholders(endpoint, values);
    // A placeholder failure or a client failure ends the check at once, without trying the
    // remaining endpoints.
    if (!url) return fail(url.error());
    log::debug(log_target, "checking for updates " + url->href());
    auto client = make_http_client(client_options(u.settings));
    if (!client) return fail(client.error());
    auto response = client->get(*url, with_accept(u.settings.headers, "application/json"));
    if (!response) {
      log::error(log_target, "failed to check for updates: " + response.error());
      last_error = response.error();
      continue;
    }
    // A 204 returns no update immediately, even when earlier endpoints failed.
    if (response->status == 204) {
      log::debug(log_target, "update endpoint returned 204 No Content");
      return std::optional<Update>();
    }
    // A status outside 2xx is logged and skipped without touching last_error. If every endpoint
    // answers this way, the generic message below is returned.
    if (response->status < 200 || response->status > 299) {
      log::error(log_target, "update endpoint did not respond with a successful status code");
      continue;
    }
    std::optional<JsonDocument> document;
    // An incomplete body is treated like unparseable JSON, and either one ends the check with a
    // decoding error.
    if (response->body_complete) document = parse_json_document(response->body);
    if (!document) return fail(decoding_error(*url));
    response->body = std::string();  // the value holds what is needed; the text may be large
    if (log::enabled()) log::debug(log_target, "update response: " + document->value.dump());
    auto manifest = read_release_manifest(*document);
    if (!manifest) {
      log::error(log_target, "failed to deserialize update response: " + manifest.error());
      last_error = manifest.error();
      continue;
    }
    log::debug(log_target, "parsed release response " + describe(*manifest));
    // A success clears the errors left by earlier endpoints, so they cannot mask the manifest.
    last_error.reset();
    served = Served{std::move(*manifest), std::move(document->value)};
    break;
  }

  // last_error can only be set here when no endpoint served a manifest. The last such error is
  // reported in preference to the generic one.
  if (last_error) return fail(*last_error);
  if (!served) return fail("Could not fetch a valid release JSON from the remote");
  // An equal version, or a lower one without allow_downgrades, means there is no update.
  if (!is_update(served->manifest.version, u.current_version, u.settings.switches.allow_downgrades))
    return std::optional<Update>();

  const auto keys = platform_keys(u.target, u.arch, u.kind);
  // The first key with an entry wins. A manifest without platforms answers the very first key with
  // its flat entry.
  for (const auto& key : keys) {
    log::debug(log_target, "Searching for updater target '" + key + "' in release data");
    auto entry = platform_entry(served->manifest, key);
    if (!entry) continue;
    return std::optional<Update>(Update{.version = std::move(served->manifest.version),
                                        .current_version = u.current_version,
                                        .notes = std::move(served->manifest.notes),
                                        .pub_date = served->manifest.pub_date,
                                        .download_url = std::move(entry->url),
                                        .signature = std::move(entry->signature),
                                        .raw_manifest = std::move(served->raw),
                                        .settings = u.settings,
                                        .install_target = u.install_target,
                                        .kind = u.kind});
  }
  return fail("None of the fallback platforms `" + key_list(keys) + "` were found in the response `platforms` object");
}

}  // namespace shell::updater
