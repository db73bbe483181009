#include "manifest/manifest.hpp"

#include <stdexcept>

#include "manifest/deployment.hpp"
#include "manifest/icon_data.hpp"
#include "manifest/permissions.hpp"

namespace ostrel::manifest {
namespace {

constexpr std::string_view authors = "Ostrel";
constexpr std::string_view description = "Ostrel desktop app";
constexpr std::string_view package_name = "ostrel-desktop";

// Every value here is fixed; a failure is a defect in the program, so it is thrown.
template <class T>
T must(Result<T> r, const char* what) {
  if (!r) throw std::logic_error(std::string(what) + ": " + r.error());
  return std::move(r).value();
}

shell::Json component_settings_deep_link() {
  shell::Json desktop = shell::Json::object();
  desktop["schemes"] = shell::Json::array({"ostrel"});
  return shell::Json{{"desktop", desktop}};
}

shell::Json component_settings_updater() {
  shell::Json windows = shell::Json{{"installMode", "passive"}};
  shell::Json updater = shell::Json::object();
  updater["endpoints"] = shell::Json::array({std::string(deployment::update_endpoint)});
  // Read through a volatile pointer, so the optimiser cannot rebuild the text from immediates: the
  // key stays one piece of the executable, which a test copy of the program replaces with its own.
  const char* volatile pubkey = deployment::update_pubkey.data();
  updater["pubkey"] = std::string(pubkey, deployment::update_pubkey.size());
  updater["windows"] = windows;
  return updater;
}

}  // namespace

shell::Context inner(shell::AssetTable assets) {
  shell::Config config;
  config.product_name = "Ostrel";
  config.version = "0.1.1";
  config.identifier = "com.ostrel.app";

  config.build.frontend_location = must(whatwg::parse(std::string(deployment::app_origin) + "/"), "frontend location");

  config.bundle.active = true;
  config.bundle.targets = "all";
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.bundle.platform_sections = shell::Json{
      {"linux", {{"appimage", {{"bundleMediaFramework", false}}}, {"deb", {{"section", "net"}}}, {"rpm", {{"release", "1"}}}}}};

  config.components.emplace("deep-link", component_settings_deep_link());
  config.components.emplace("updater", component_settings_updater());

  shell::Context ctx;
  ctx.config = std::move(config);
  ctx.assets = std::move(assets);
  ctx.package.name = ctx.config.product_name;
  ctx.package.version = must(semver::parse("0.1.1"), "package version");
  ctx.package.authors = authors;
  ctx.package.description = description;
  ctx.package.package_name = package_name;
  ctx.default_window_icon = shell::RgbaImage{32, 32, default_icon_rgba};
  ctx.access = build_access_table();
  return ctx;
}

}  // namespace ostrel::manifest
