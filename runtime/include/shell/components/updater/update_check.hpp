#pragma once
// One update check: each endpoint in turn until one serves a release manifest, then the version
// test and the platform entry for this installation.
#include <filesystem>
#include <optional>
#include <string>

#include <result.hpp>
#include <semver/version.hpp>
#include <whatwg/url.hpp>

#include "shell/components/updater/builder.hpp"
#include "shell/components/updater/rfc3339.hpp"
#include "shell/json.hpp"

namespace shell::updater {

// What a check found: the update to download, and what the download and installation need.
struct Update {
  semver::Version version;          // announced
  semver::Version current_version;  // running
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  whatwg::Url download_url;
  std::string signature;
  Json raw_manifest;
  UpdaterSettings settings;  // headers, time limit, proxy, switches and verification key
  std::filesystem::path install_target;
  BundleKind kind = BundleKind::Unknown;
};

// Whether the announced version is to be offered: only a greater one (pre-releases rank below
// their release, build metadata above none), unless downgrades are allowed, which offers any
// other version.
bool is_update(const semver::Version& announced, const semver::Version& running, bool allow_downgrades = false);

// No update (the endpoint answered 204, or nothing newer is announced), an update, or the error
// that ends the check.
Result<std::optional<Update>> check(const Updater& updater);

}  // namespace shell::updater
