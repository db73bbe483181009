/*
 * Context gathers everything the application needs before it starts. Config holds the app, build
 * and bundle sections, plus each component's raw JSON settings, which a component looks up by its
 * own name. PackageInfo, the optional default icon, the access table and the asset table sit
 * beside Config. AssetTable and Config answer lookups with pointers into their own maps, or null
 * when nothing matches, so the Context must outlive any pointer it hands out.
 */
#pragma once
// The record an application is built from: configuration, package information, default window
// icon, access table and asset table. Assembled once before the application exists.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <semver/version.hpp>
#include <whatwg/url.hpp>

#include "shell/access.hpp"
#include "shell/json.hpp"

namespace shell {

struct SecuritySettings {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool freeze_object_prototype = false;
  bool keep_served_asset_policies_unchanged = false;
  bool asset_scheme_enabled = false;
  std::vector<std::string> asset_scheme_scope;
  std::string page_pattern = "brownfield";
  std::vector<std::string> capabilities;
  std::map<std::string, std::string> extra_response_headers;
};


struct AppSection {
  std::vector<std::string> windows_to_create;  // labels; none in practice
  bool tray_icon = false;
  std::optional<std::string> app_directory_override;
  bool toolkit_app_id_from_identifier = false;
  bool global_page_api = false;
  bool private_platform_api = false;
  SecuritySettings security;
};

struct BuildSection {
  whatwg::Url frontend_location;
  std::optional<std::string> dev_address, runner, before_dev_command, before_build_command, before_bundle_command;
  std::vector<std::string> features;
  std::vector<std::string> additional_watch_folders;
  bool remove_unused_commands = false;
  bool tooling_switch = true;
};

struct BundleSection {
  bool active = false;
  std::string targets = "all";
  bool updater_artifacts = false;
  std::vector<std::string> icons;
  std::optional<std::string> publisher, homepage, copyright, license, license_file, category, short_description,
      long_description;
  std::optional<std::vector<std::string>> resources;
  std::optional<std::vector<std::string>> file_associations;
  bool use_local_tools_dir = false;
  std::vector<std::string> external_binaries;
  Json platform_sections = Json::object();  // settings of the packaging step only
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> schema;
  std::optional<std::string> main_binary_name;
  AppSection app;
  BuildSection build;
  BundleSection bundle;
  std::map<std::string, Json> components;  // component name -> settings
  // Settings of one component, if the configuration has any.
  const Json* component_settings(std::string_view name) const {
    // The map compares whole std::string keys, so the view is copied into a string for the lookup.
    // The returned pointer points into the map and is valid only while that entry exists.
    auto it = components.find(std::string(name));
    return it == components.end() ? nullptr : &it->second;
  }
};

struct PackageInfo {
  std::string name;
  semver::Version version;
  // These three views own nothing, so the text they refer to must outlive this record.
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> rgba;  // refers to compiled-in data
};

// Files the runtime could serve from its own content scheme; this runtime serves none.
struct AssetTable {
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<std::string> global_policy_hashes;
  std::map<std::string, std::vector<std::string>> page_policy_hashes;

  // Does nothing, since the table is already complete once it is built.
  void setup() {}
  // Returns null for a path with no file; a found pointer stays valid only as long as the map
  // entry does.
  const std::vector<uint8_t>* get(std::string_view path) const {
    auto it = files.find(std::string(path));
    return it == files.end() ? nullptr : &it->second;
  }
  // Paths come out in the map's sorted byte order, and the result is empty when there are no
  // files.
  std::vector<std::string> list() const {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : files) out.push_back(path);
    return out;
  }
  // Returns a copy, empty for an unknown path, so a missing page and a page without hashes give
  // the same answer.
  std::vector<std::string> policy_hashes(std::string_view path) const {
    auto it = page_policy_hashes.find(std::string(path));
    return it == page_policy_hashes.end() ? std::vector<std::string>{} : it->second;
  }
};

struct Context {
  Config config;
  PackageInfo package;
  std::optional<RgbaImage> default_window_icon;
  AccessTable access;
  AssetTable assets;
  std::optional<std::vector<std::string>> component_page_api_scripts;
};

}  // namespace shell
