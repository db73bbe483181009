/*
 * Checks the access table built from the manifest: which command keys are granted, to which pages
 * and windows, and how each grant traces back to a catalogued permission. Expected key sets are
 * written out here. Probes combine them with near-miss names, and each probe runs through
 * classify_page and check_access for hosted, shell and foreign page URLs. The catalogue tests
 * count permissions per manifest and follow default sets down to the commands they allow, which
 * must reproduce the local key set.
 */
#include "manifest/permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "manifest/deployment.hpp"

namespace {

using Keys = std::set<std::string>;

// The deployed app's host. The hosted and foreign page URLs below are built from it.
const std::string kHost(ostrel::deployment::app_host);

// What the hosted application may call: its own commands, the title bar's window commands and events.
const Keys kRemoteKeys = {"ai_bridge_call",
                          "ai_bridge_info",
                          "ai_bridge_pick_folder",
                          "desktop_notify",
                          "desktop_set_badge",
                          "plugin:window|close",
                          "plugin:window|minimize",
                          "plugin:window|start_dragging",
                          "plugin:window|toggle_maximize",
                          "plugin:window|internal_toggle_maximize",
                          "plugin:window|is_fullscreen",
                          "plugin:window|is_maximized",
                          "plugin:event|listen",
                          "plugin:event|unlisten"};

// Builds keys of the form "<prefix><command>"; for example, "plugin:app|" and "name" give
// "plugin:app|name".
Keys prefixed(const std::string& prefix, const std::vector<std::string>& commands) {
  Keys keys;
  for (const auto& command : commands) keys.insert(prefix + command);
  return keys;
}

// What the shell's own pages may call.
const Keys kLocalKeys = [] {
  // The union of the per-plugin sets. Each set has its own prefix, so no key comes from two sets.
  Keys keys;
  for (const Keys& part : {
           prefixed("plugin:app|", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                                    "supports_multiple_windows", "version", "app_runtime_version"}),
           prefixed("plugin:event|", {"emit", "emit_to", "listen", "unlisten"}),
           prefixed("plugin:image|", {"from_bytes", "from_path", "new", "rgba", "size"}),
           prefixed("plugin:menu|", {"append",
                                     "create_default",
                                     "get",
                                     "insert",
                                     "is_checked",
                                     "is_enabled",
                                     "items",
                                     "new",
                                     "popup",
                                     "prepend",
                                     "remove",
                                     "remove_at",
                                     "set_accelerator",
                                     "set_as_app_menu",
                                     "set_as_help_menu_for_nsapp",
                                     "set_as_window_menu",
                                     "set_as_windows_menu_for_nsapp",
                                     "set_checked",
                                     "set_enabled",
                                     "set_icon",
                                     "set_text",
                                     "text"}),
           prefixed("plugin:path|", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                                     "resolve_directory"}),
           prefixed("plugin:resources|", {"close"}),
           prefixed("plugin:tray|", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                     "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                                     "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}),
           prefixed("plugin:webview|",
                    {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}),
           prefixed("plugin:window|", {"activity_name",
                                       "available_monitors",
                                       "current_monitor",
                                       "cursor_position",
                                       "get_all_windows",
                                       "inner_position",
                                       "inner_size",
                                       "is_always_on_top",
                                       "is_closable",
                                       "is_decorated",
                                       "is_enabled",
                                       "is_focused",
                                       "is_maximizable",
                                       "is_minimizable",
                                       "is_minimized",
                                       "is_resizable",
                                       "is_visible",
                                       "monitor_from_point",
                                       "outer_position",
                                       "outer_size",
                                       "primary_monitor",
                                       "scale_factor",
                                       "scene_identifier",
                                       "theme",
                                       "title",
                                       "internal_toggle_maximize",
                                       "is_fullscreen",
                                       "is_maximized"}),
       })
    keys.insert(part.begin(), part.end());
  return keys;
}();

// The app's own commands, a subset of kRemoteKeys that the shell page must not reach.
const Keys kOwnCommands = {"ai_bridge_call", "ai_bridge_info", "ai_bridge_pick_folder", "desktop_notify",
                           "desktop_set_badge"};
// The one call that check_access is not applied to, as ChecksEveryCallButTheChannelFetch asserts.
constexpr std::string_view kChannelFetch = "plugin:__SHELL_CHANNEL__|fetch";

// Every granted key, and names that are almost one.
const std::vector<std::string> kProbes = [] {
  // Keys in both sets appear twice in the list and are simply probed twice. The near misses differ
  // by letter case, a trailing space, an extra "|x" segment or a missing "plugin:" prefix. Others
  // are commands under a plugin that does not grant them, or the empty name. The channel fetch
  // itself is included so the tests can show it is never granted.
  std::vector<std::string> probes(kLocalKeys.begin(), kLocalKeys.end());
  probes.insert(probes.end(), kRemoteKeys.begin(), kRemoteKeys.end());
  for (const char* near_miss :
       {"plugin:window|CLOSE", "PLUGIN:window|close", "AI_BRIDGE_CALL", "Desktop_notify", "plugin:window|close ",
        "ai_bridge_call ", "plugin:window|close|x", "plugin:event|listen|x", "plugin:event|emit",
        "plugin:window|set_title", "plugin:app|app_hide", "plugin:dialog|message", "ai_bridge_open", "open_devtools",
        "window|close", "", "plugin:__SHELL_CHANNEL__|fetch"})
    probes.emplace_back(near_miss);
  return probes;
}();

// Built once on first use and shared by every test.
const shell::AccessTable& table() {
  static const shell::AccessTable built = ostrel::manifest::build_access_table();
  return built;
}

// Text that fails to parse, such as "" or "null", is classified as a page with no URL.
shell::PageOrigin page_at(const std::string& text) {
  auto url = whatwg::parse(text);
  return shell::classify_page(url ? std::optional(*url) : std::nullopt);
}

// The same label is passed for both window arguments. Only whether a grant was found matters, not
// which grant.
bool admitted(const std::string& command, const std::string& window, const shell::PageOrigin& page) {
  return shell::check_access(table(), command, window, window, page).has_value();
}

TEST(AccessTable, GrantsExactlyTheListedKeysToTheMainWindow) {
  Keys all = kLocalKeys;
  all.insert(kRemoteKeys.begin(), kRemoteKeys.end());
  Keys granted;
  // Every grant must target window "main" only, with no webviews and no scope. Each must be either
  // local or remote, and a remote grant's source must be the deployment origin.
  for (const auto& [key, grants] : table().allowed) {
    granted.insert(key);
    size_t local = 0, remote = 0;
    for (const shell::Grant& grant : grants) {
      EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(grant.webviews.empty()) << key;
      EXPECT_FALSE(grant.scope_id) << key;
      if (grant.context.local) {
        ++local;
        EXPECT_FALSE(grant.context.remote) << key;
      } else {
        ++remote;
        ASSERT_TRUE(grant.context.remote) << key;
        EXPECT_EQ(grant.context.remote->source(), ostrel::deployment::app_origin) << key;
      }
    }
    // A key in both sets therefore has exactly two grants, one local and one remote. A key in only
    // one set has exactly one.
    EXPECT_EQ(local, kLocalKeys.count(key)) << key;
    EXPECT_EQ(remote, kRemoteKeys.count(key)) << key;
  }
  EXPECT_EQ(granted, all);
  EXPECT_TRUE(table().denied.empty());
  EXPECT_TRUE(table().command_scopes.empty());
  EXPECT_TRUE(table().global_scopes.empty());
  EXPECT_TRUE(table().app_declares_permissions);
}

TEST(AccessTable, HostedPageInMainReachesOnlyTheRemoteKeys) {
  ASSERT_EQ(ostrel::deployment::app_origin, "https://" + kHost);
  // All these URLs share the app's origin: userinfo, path, query, fragment and the default port
  // 443 leave it unchanged.
  for (const std::string& url :
       {"https://" + kHost, "https://" + kHost + "/", "https://" + kHost + "/workspace/42/files?sort=name&dir=up#row-7",
        "https://user:secret@" + kHost + "/", "https://" + kHost + ":443/settings", "https://" + kHost + "/?#"}) {
    const shell::PageOrigin page = page_at(url);
    ASSERT_FALSE(page.local) << url;
    for (const std::string& command : kProbes) {
      // The same page is granted nothing in any window other than "main".
      EXPECT_EQ(admitted(command, "main", page), kRemoteKeys.count(command) == 1) << url << " " << command;
      EXPECT_FALSE(admitted(command, "popup-0", page)) << url << " " << command;
    }
  }
}

TEST(AccessTable, OtherPagesReachNothing) {
  for (const std::string& url : std::vector<std::string>{
           "http://" + kHost + "/", "https://" + kHost + ":8443/", "https://www." + kHost + "/",
           "https://ostrel.example/", "https://" + kHost + ".evil/", "https://evil.example\\@" + kHost + "/",
           std::string("null"), std::string(""), "shell://" + kHost + "/", "wss://" + kHost + "/"}) {
    const shell::PageOrigin page = page_at(url);
    for (const std::string& command : kProbes)
      for (const char* window : {"main", "popup-0"})
        EXPECT_FALSE(admitted(command, window, page)) << url << " " << window << " " << command;
  }
}

TEST(AccessTable, ShellPageInMainReachesOnlyTheLocalKeys) {
  const shell::PageOrigin page = page_at("shell://localhost/");
  ASSERT_TRUE(page.local);
  for (const std::string& command : kProbes) {
    EXPECT_EQ(admitted(command, "main", page), kLocalKeys.count(command) == 1) << command;
    EXPECT_FALSE(admitted(command, "popup-0", page)) << command;
  }
  // kOwnCommands are already outside kLocalKeys; this states the rule directly.
  for (const std::string& command : kOwnCommands) EXPECT_FALSE(admitted(command, "main", page)) << command;
}

TEST(AccessTable, ChecksEveryCallButTheChannelFetch) {
  // The fetch is exempt for both the local and the hosted page, while ordinary commands stay
  // checked.
  for (const shell::PageOrigin& page : {page_at("shell://localhost/"), page_at("https://" + kHost + "/")}) {
    EXPECT_FALSE(shell::access_check_applies(table(), kChannelFetch, page));
    EXPECT_TRUE(shell::access_check_applies(table(), "ai_bridge_call", page));
    EXPECT_TRUE(shell::access_check_applies(table(), "plugin:window|close", page));
  }
}

const shell::PermissionManifest& manifest(const std::string& key) { return table().catalogue.at(key); }

TEST(PermissionCatalogue, HoldsEveryManifestWithItsPermissions) {
  // Permissions per manifest. These counts add up to the 415 checked below.
  const std::map<std::string, size_t> expected = {
      {"core", 0},       {"core:app", 32},      {"core:event", 8},  {"core:image", 10},   {"core:menu", 44},
      {"core:path", 16}, {"core:resources", 2}, {"core:tray", 24},  {"core:webview", 36}, {"core:window", 158},
      {"deep-link", 8},  {"dialog", 10},        {"log", 2},         {"notification", 34}, {"opener", 7},
      {"updater", 8},    {"window-state", 6},   {"__app-acl__", 10}};
  std::map<std::string, size_t> actual;
  size_t total = 0;
  for (const auto& [key, m] : table().catalogue) {
    actual[key] = m.permissions.size();
    total += m.permissions.size();
    // Each permission is stored under its own identifier.
    for (const auto& [identifier, permission] : m.permissions) EXPECT_EQ(identifier, permission.identifier) << key;
    // A default set names only what its manifest holds, or other manifests' sets by full reference.
    if (!m.default_set) continue;
    EXPECT_EQ(m.default_set->identifier, "default") << key;
    EXPECT_EQ(m.default_set->description, "") << key;
    for (const auto& member : m.default_set->members) {
      // The "core" default set lists references such as "core:window:default". Cutting at the last
      // ':' must give a catalogue key. Every other default set lists permission identifiers from
      // its own manifest.
      if (key == "core")
        EXPECT_TRUE(table().catalogue.count(member.substr(0, member.rfind(':')))) << member;
      else
        EXPECT_TRUE(m.permissions.count(member)) << key << " " << member;
    }
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(total, 415u);
  EXPECT_FALSE(manifest("__app-acl__").default_set);
  EXPECT_EQ(manifest("core:app").default_set->members.at(2), "allow-app-runtime-version");
}

// The manifest a channel command's permissions live in.
std::string manifest_of(const std::string& key, std::string& command) {
  // Keys without the "plugin:" prefix are the app's own commands, whose permissions live in
  // "__app-acl__".
  if (!key.starts_with("plugin:")) {
    command = key;
    return "__app-acl__";
  }
  // In "plugin:window|close" the bar is at index 13. The manifest key is "core:" plus the 6
  // characters after "plugin:", giving "core:window", and the command is "close".
  const auto bar = key.find('|');
  command = key.substr(bar + 1);
  return "core:" + key.substr(7, bar - 7);
}

// Permission identifiers use hyphens where command names use underscores, so "start_dragging" is
// looked up as "allow-start-dragging".
std::string dashed(std::string text) {
  for (char& c : text)
    if (c == '_') c = '-';
  return text;
}

TEST(PermissionCatalogue, EveryGrantHasItsAllowPermission) {
  // Every granted key needs an allow permission and a deny permission, each naming exactly its one
  // command.
  for (const auto& [key, grants] : table().allowed) {
    std::string command;
    const std::string manifest_key = manifest_of(key, command);
    ASSERT_TRUE(table().catalogue.count(manifest_key)) << key;
    const auto& permissions = manifest(manifest_key).permissions;
    const auto allow = permissions.find("allow-" + dashed(command));
    ASSERT_NE(allow, permissions.end()) << key;
    EXPECT_EQ(allow->second.commands_allow, std::vector<std::string>{command}) << key;
    const auto deny = permissions.find("deny-" + dashed(command));
    ASSERT_NE(deny, permissions.end()) << key;
    EXPECT_EQ(deny->second.commands_deny, std::vector<std::string>{command}) << key;
  }
  for (const char* window_command : {"close", "minimize", "start_dragging", "toggle_maximize"}) {
    const auto& permission = manifest("core:window").permissions.at("allow-" + dashed(window_command));
    EXPECT_EQ(permission.commands_allow, std::vector<std::string>{window_command});
    EXPECT_FALSE(permission.description);
  }
}

TEST(PermissionCatalogue, LocalKeysAreWhatTheCoreDefaultNames) {
  Keys named;
  // Expands the core default set. Each reference names a plugin's default set, each member of that
  // set names a permission, and each command that permission allows becomes a
  // "plugin:<name>|<command>" key. The union must equal kLocalKeys.
  for (const std::string& reference : manifest("core").default_set->members) {
    ASSERT_TRUE(reference.starts_with("core:") && reference.ends_with(":default")) << reference;
    const std::string manifest_key = reference.substr(0, reference.rfind(':'));
    // Strips "core:" to get the plugin name used in the key.
    const std::string plugin = manifest_key.substr(5);
    const auto& m = manifest(manifest_key);
    ASSERT_TRUE(m.default_set) << manifest_key;
    for (const std::string& member : m.default_set->members)
      for (const std::string& command : m.permissions.at(member).commands_allow)
        named.insert("plugin:" + plugin + "|" + command);
  }
  EXPECT_EQ(named, kLocalKeys);
  EXPECT_EQ(manifest("core").default_set->members,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(PermissionCatalogue, SpecialPermissionsCarryTheirCommandsAndScopes) {
  const auto& opener = manifest("opener");
  // Allows no commands, only a URL scope of four patterns, and has no deny counterpart.
  const auto& urls = opener.permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.commands_allow.empty());
  EXPECT_TRUE(urls.commands_deny.empty());
  ASSERT_TRUE(urls.scope_allow);
  EXPECT_EQ(*urls.scope_allow,
            (std::vector<shell::Json>{
                {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}));
  EXPECT_FALSE(urls.scope_deny);
  EXPECT_FALSE(opener.permissions.count("deny-default-urls"));
  EXPECT_EQ(opener.default_set->members,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));

  const auto& dialog = manifest("dialog");
  // The three dialog kinds all allow or deny the same "message" command.
  for (const char* kind : {"ask", "confirm", "message"}) {
    EXPECT_EQ(dialog.permissions.at(std::string("allow-") + kind).commands_allow, std::vector<std::string>{"message"});
    EXPECT_EQ(dialog.permissions.at(std::string("deny-") + kind).commands_deny, std::vector<std::string>{"message"});
  }
  EXPECT_EQ(dialog.default_set->members, (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
}

}  // namespace
