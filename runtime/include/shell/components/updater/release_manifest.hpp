#pragma once
// The release manifest that the release host serves: an object with "version" (or "name"),
// "notes", "pub_date", "platforms", "url" and "signature", or the same six fields as an array in
// that order. Keys it does not list are ignored; a listed key given twice is refused.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <result.hpp>
#include <semver/version.hpp>
#include <whatwg/url.hpp>

#include "shell/components/updater/bundle_kind.hpp"
#include "shell/components/updater/json_document.hpp"
#include "shell/components/updater/rfc3339.hpp"

namespace shell::updater {

struct PlatformEntry {
  whatwg::Url url;
  std::string signature;
};

struct ReleaseManifest {
  semver::Version version;  // every leading 'v' removed before parsing
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> flat;  // "url" and "signature", read only when there are no platforms
};

// The error texts: "missing field `version`", "duplicate field `url`", "invalid value for
// `pub_date`: …", "the `url` field was not set on the updater response", the semantic-version
// parser's message, "invalid type: …", "invalid length …".
Result<ReleaseManifest> read_release_manifest(const JsonDocument& document);

// The keys under which a platform entry is looked for, in order: operating system, architecture
// and the kind's word, then operating system and architecture.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch, BundleKind kind);

// The entry of the first key that has one; a manifest without platforms serves every key.
std::optional<PlatformEntry> platform_entry(const ReleaseManifest& manifest, std::string_view key);

// A one-line rendering for diagnostics.
std::string describe(const ReleaseManifest& manifest);

}  // namespace shell::updater
