// The compiled-in context: its values and the rules between them.
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>

#include <manifest/deployment.hpp>
#include <manifest/manifest.hpp>
#include <shell/paths.hpp>

#include "lib/main_window.hpp"

namespace {

// Built on first call and then shared by every test. Because the AssetTable passed in is empty, no
// asset lookup finds anything.
const shell::Context& context() {
  static const shell::Context ctx = ostrel::manifest::inner(shell::AssetTable{});
  return ctx;
}

TEST(Config, IdentityAndPackage) {
  const auto& c = context();
  EXPECT_EQ(c.config.product_name, "Ostrel");
  EXPECT_EQ(c.config.version, "0.1.1");
  EXPECT_EQ(c.config.identifier, "com.ostrel.app");
  EXPECT_EQ(c.package.name, "Ostrel");
  EXPECT_EQ(c.package.authors, "Ostrel");
  EXPECT_EQ(c.package.description, "Ostrel desktop app");
  EXPECT_EQ(c.package.package_name, "ostrel-desktop");
  EXPECT_TRUE(c.config.app.windows_to_create.empty());
  EXPECT_FALSE(c.config.app.toolkit_app_id_from_identifier);
  EXPECT_EQ(c.config.app.security.page_pattern, "brownfield");
  EXPECT_FALSE(c.config.app.security.freeze_object_prototype);
  EXPECT_FALSE(c.component_page_api_scripts.has_value());
}

TEST(Config, PackageVersionOrdersAgainstReleases) {
  const auto& v = context().package.version;
  EXPECT_EQ(v.to_string(), "0.1.1");
  EXPECT_TRUE(v.pre.empty());
  // Newer releases order above this one, including the same version with build metadata "+1". The
  // same version, its pre-release and an older release do not order above it.
  for (const char* newer : {"0.1.2", "0.2.0", "0.1.1+1"}) EXPECT_LT(v, *semver::parse(newer)) << newer;
  for (const char* not_newer : {"0.1.1", "0.1.1-beta", "0.1.0"}) EXPECT_GE(v, *semver::parse(not_newer)) << not_newer;
}

TEST(Config, FrontendLocationAndAppUrlNameOneOrigin) {
  const auto& frontend = context().config.build.frontend_location;
  auto app = ostrel::app_url();
  // The frontend location and app_url must be the same URL. Its href is the deployment origin plus
  // exactly one trailing slash, with no port and no query.
  EXPECT_EQ(frontend, app);
  EXPECT_EQ(frontend.origin(), app.origin());
  EXPECT_EQ(app.href(), std::string(ostrel::deployment::app_origin) + "/");
  EXPECT_EQ(app.scheme, "https");
  EXPECT_EQ(app.pathname(), "/");
  EXPECT_FALSE(app.port.has_value());
  EXPECT_FALSE(app.query.has_value());
  const std::string text = frontend.href();
  EXPECT_TRUE(text.ends_with("/") && !text.ends_with("//"));
}

TEST(Config, ComponentSettingsHoldExactlyTwoEntries) {
  const auto& c = context().config;
  // Exactly two components carry settings. Every other name returns nullptr, including the empty
  // name.
  ASSERT_EQ(c.components.size(), 2u);
  EXPECT_EQ(c.component_settings("deep-link")->dump(), R"({"desktop":{"schemes":["ostrel"]}})");
  const shell::Json* updater = c.component_settings("updater");
  ASSERT_NE(updater, nullptr);
  EXPECT_EQ((*updater)["endpoints"], shell::Json::array({std::string(ostrel::deployment::update_endpoint)}));
  EXPECT_EQ((*updater)["windows"].dump(), R"({"installMode":"passive"})");
  // Keys stay sorted: endpoints, pubkey, windows.
  EXPECT_EQ(updater->begin().key(), "endpoints");
  for (const char* other : {"opener", "window-state", "dialog", ""}) EXPECT_EQ(c.component_settings(other), nullptr);

  // The single update endpoint must parse as an https URL whose path is /latest.json, and it must
  // not contain "{{".
  auto endpoint = whatwg::parse((*updater)["endpoints"][0].get<std::string>());
  ASSERT_TRUE(endpoint.ok());
  EXPECT_EQ(endpoint->scheme, "https");
  EXPECT_EQ(endpoint->pathname(), "/latest.json");
  EXPECT_EQ(endpoint->href().find("{{"), std::string::npos);
}

TEST(Config, VerificationKeyIsAMinisignPublicKeyFile) {
  const std::string key = (*context().config.component_settings("updater"))["pubkey"];
  // A 152-character base64 text. Decoded, it is a comment line starting "untrusted comment: ",
  // followed by one base64 key line ending in a newline.
  ASSERT_EQ(key.size(), 152u);
  gsize size = 0;
  guchar* raw = g_base64_decode(key.c_str(), &size);
  std::string file(reinterpret_cast<char*>(raw), size);
  g_free(raw);
  auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(file.starts_with("untrusted comment: "));
  std::string key_line = file.substr(newline + 1);
  EXPECT_TRUE(key_line.ends_with("\n"));
  // Drops the final newline, so the key line that remains must contain no further newline, which
  // makes it the last line.
  key_line.pop_back();
  EXPECT_EQ(key_line.find('\n'), std::string::npos);
  gsize key_size = 0;
  guchar* key_bytes = g_base64_decode(key_line.c_str(), &key_size);
  EXPECT_EQ(key_size, 42u);  // "Ed", key id, Ed25519 public key
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key_bytes), 2), "Ed");
  g_free(key_bytes);
}

TEST(Config, DefaultWindowIcon) {
  const auto& icon = context().default_window_icon;
  ASSERT_TRUE(icon.has_value());
  // 32 × 32 pixels at four bytes each is 4096 bytes. Index 3 is the first pixel's alpha.
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  ASSERT_EQ(icon->rgba.size(), 4096u);
  EXPECT_EQ(icon->rgba[3], 0) << "the corner pixel is fully transparent";
  // Pixel at row 16, column 25: (16 × 32 + 25) × 4 = 2148. Adding 3 selects its alpha, which must
  // be fully opaque.
  const size_t centre_ring = (16 * 32 + 25) * 4;
  EXPECT_EQ(icon->rgba[centre_ring + 3], 255);
}

TEST(Config, BundleIcons) {
  EXPECT_EQ(context().config.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  EXPECT_TRUE(context().config.bundle.active);
}

TEST(Config, AssetTableFindsNothing) {
  const auto& assets = context().assets;
  for (const char* path : {"/", "index.html", "/index.html", ""}) EXPECT_EQ(assets.get(path), nullptr) << path;
  EXPECT_TRUE(assets.list().empty());
  EXPECT_TRUE(assets.policy_hashes("index.html").empty());
}

TEST(Config, DirectoriesAreNamedByIdentifier) {
  // setenv changes the whole process environment, so these values stay set for any later test in
  // the same binary.
  setenv("XDG_CONFIG_HOME", "/tmp/config-home", 1);
  setenv("XDG_DATA_HOME", "/tmp/data-home", 1);
  EXPECT_EQ(shell::config_dir(context().config)->string(), "/tmp/config-home/com.ostrel.app");
  EXPECT_EQ(shell::local_data_dir(context().config)->string(), "/tmp/data-home/com.ostrel.app");
  // A relative value is not a base directory: the fallback under HOME applies.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  setenv("HOME", "/tmp/home", 1);
  // With the relative XDG_CONFIG_HOME ignored, the directory falls back to HOME/.config followed
  // by the identifier.
  EXPECT_EQ(shell::config_dir(context().config)->string(), "/tmp/home/.config/com.ostrel.app");
}

}  // namespace
