/*
 * Builds the compiled-in access table. build_catalogue turns every listed command into an
 * allow-/deny- permission pair under its manifest, collects the allow- permissions of the Default
 * list into a default set, and adds a few hand-made extras. grant then resolves each permission
 * reference recursively through sets down to commands, maps them to channel names and records a
 * grant for the window "main". build_access_table compiles the hosted origin pattern first, then
 * fills the catalogue, then grants the local and the remote lists. grant reads table.catalogue, so
 * the catalogue must be in place before either grant; any unknown reference or bad origin throws
 * std::logic_error.
 */
#include "manifest/permissions.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "manifest/deployment.hpp"

namespace ostrel::manifest {
namespace {

using Names = std::span<const std::string_view>;

// The manifest of the application's own commands; its commands keep their bare names on the channel.
constexpr std::string_view kAppManifest = "__app-acl__";
// This name is used both as the identifier of each built default set and as the identifier that
// resolve treats as a set reference.
constexpr std::string_view kDefaultSet = "default";

// Commands by manifest. "Default" lists the commands whose allow- permission forms the default set,
// in set order; "Other" the remaining commands.
// clang-format off
constexpr std::string_view kAppDefault[] = {
    "version", "name", "app_runtime_version", "identifier", "bundle_type", "register_listener", "remove_listener",
    "supports_multiple_windows"};
// Commands in the Other lists get allow-/deny- permissions but no default-set membership; they are
// reachable only when named directly.
constexpr std::string_view kAppOther[] = {
    "app_hide", "app_show", "default_window_icon", "exit", "fetch_data_store_identifiers", "remove_data_store",
    "set_app_theme", "set_dock_visibility"};
constexpr std::string_view kEventDefault[] = {"listen", "unlisten", "emit", "emit_to"};
constexpr std::string_view kImageDefault[] = {"new", "from_bytes", "from_path", "rgba", "size"};
constexpr std::string_view kMenuDefault[] = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
    "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
    "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"};
constexpr std::string_view kPathDefault[] = {
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"};
constexpr std::string_view kResourcesDefault[] = {"close"};
constexpr std::string_view kTrayDefault[] = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
    "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"};
constexpr std::string_view kWebviewDefault[] = {
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"};
constexpr std::string_view kWebviewOther[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
    "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
    "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"};
constexpr std::string_view kWindowDefault[] = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable",
    "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
    "monitor_from_point", "available_monitors", "cursor_position", "theme", "is_always_on_top", "activity_name",
    "scene_identifier", "internal_toggle_maximize"};
constexpr std::string_view kWindowOther[] = {
    "center", "close", "create", "destroy", "hide", "maximize", "minimize", "request_user_attention",
    "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
    "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
    "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
    "set_fullscreen", "set_fullscreen_on_monitor", "set_icon", "set_ignore_cursor_events", "set_max_size",
    "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
    "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar",
    "set_theme", "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
    "start_resize_dragging", "toggle_maximize", "unmaximize", "unminimize"};
constexpr std::string_view kDeepLinkDefault[] = {"get_current"};
constexpr std::string_view kDeepLinkOther[] = {"is_registered", "register", "unregister"};
constexpr std::string_view kDialogDefault[] = {"message", "save", "open"};
constexpr std::string_view kLogDefault[] = {"log"};
constexpr std::string_view kNotificationDefault[] = {
    "is_permission_granted", "request_permission", "notify", "register_action_types", "register_listener",
    "remove_listener", "cancel", "get_pending", "remove_active", "get_active", "check_permissions", "show", "batch",
    "list_channels", "delete_channel", "create_channel", "permission_state"};
constexpr std::string_view kOpenerDefault[] = {"open_url", "reveal_item_in_dir"};
constexpr std::string_view kOpenerOther[] = {"open_path"};
constexpr std::string_view kUpdaterDefault[] = {"check", "download", "install", "download_and_install"};
constexpr std::string_view kWindowStateDefault[] = {"filename", "restore_state", "save_window_state"};
// These commands belong to the app manifest, which has no default set; each one is granted only by
// its own allow- permission.
constexpr std::string_view kAppOwn[] = {
    "ai_bridge_call", "ai_bridge_info", "ai_bridge_pick_folder", "desktop_notify", "desktop_set_badge"};
// clang-format on

struct CommandManifest {
  // The catalogue key and the prefix of full references, such as "core:window"; channel_command
  // strips a leading "core:".
  std::string_view key;
  // False only for the app manifest; every other manifest gets a default set, even when its
  // Default list is empty.
  bool has_default_set;
  Names default_commands;
  Names other_commands;
};

const std::array kCommandManifests = {
    CommandManifest{"core:app", true, kAppDefault, kAppOther},
    CommandManifest{"core:event", true, kEventDefault, {}},
    CommandManifest{"core:image", true, kImageDefault, {}},
    CommandManifest{"core:menu", true, kMenuDefault, {}},
    CommandManifest{"core:path", true, kPathDefault, {}},
    CommandManifest{"core:resources", true, kResourcesDefault, {}},
    CommandManifest{"core:tray", true, kTrayDefault, {}},
    CommandManifest{"core:webview", true, kWebviewDefault, kWebviewOther},
    CommandManifest{"core:window", true, kWindowDefault, kWindowOther},
    CommandManifest{"deep-link", true, kDeepLinkDefault, kDeepLinkOther},
    CommandManifest{"dialog", true, kDialogDefault, {}},
    CommandManifest{"log", true, kLogDefault, {}},
    CommandManifest{"notification", true, kNotificationDefault, {}},
    CommandManifest{"opener", true, kOpenerDefault, kOpenerOther},
    CommandManifest{"updater", true, kUpdaterDefault, {}},
    CommandManifest{"window-state", true, kWindowStateDefault, {}},
    CommandManifest{kAppManifest, false, {}, kAppOwn},
};

// Full references to other manifests' default sets; resolving "core:default" goes through each one
// in turn.
constexpr std::string_view kCoreDefaultMembers[] = {
    "core:path:default",  "core:event:default",     "core:window:default", "core:webview:default", "core:app:default",
    "core:image:default", "core:resources:default", "core:menu:default",   "core:tray:default"};

// Who gets what. The shell's own pages get the core defaults; the hosted application gets its own
// commands and what its custom title bar and event bridge need.
constexpr std::string_view kLocalPermissions[] = {"core:default"};
// Entries without a manifest prefix are resolved inside the app manifest. For example,
// "allow-ai-bridge-call" names the pair built from "ai_bridge_call" and grants the bare channel
// command "ai_bridge_call".
constexpr std::string_view kRemotePermissions[] = {"allow-ai-bridge-call",
                                                   "allow-ai-bridge-info",
                                                   "allow-ai-bridge-pick-folder",
                                                   "allow-desktop-notify",
                                                   "allow-desktop-set-badge",
                                                   "core:window:allow-close",
                                                   "core:window:allow-minimize",
                                                   "core:window:allow-start-dragging",
                                                   "core:window:allow-toggle-maximize",
                                                   "core:window:allow-internal-toggle-maximize",
                                                   "core:window:allow-is-fullscreen",
                                                   "core:window:allow-is-maximized",
                                                   "core:event:allow-listen",
                                                   "core:event:allow-unlisten"};
// Every grant in this file names only this window and no webviews.
constexpr std::string_view kGrantedWindow = "main";

// Turns a command into a permission suffix, so "app_hide" becomes "app-hide", giving
// "allow-app-hide" and "deny-app-hide".
std::string dashed(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

void add_permission(shell::PermissionManifest& manifest, shell::Permission permission) {
  // The key is copied before permission is moved into the call, so it never reads a moved-from
  // identifier.
  const std::string identifier = permission.identifier;
  manifest.permissions.emplace(identifier, std::move(permission));
}

// The suffix and the command can differ: suffix "ask" with command "message" gives allow-ask,
// which allows "message".
void add_command_pair(shell::PermissionManifest& manifest, std::string_view suffix, std::string_view command) {
  shell::Permission allow;
  allow.identifier = "allow-" + std::string(suffix);
  allow.commands_allow = {std::string(command)};
  add_permission(manifest, std::move(allow));
  shell::Permission deny;
  deny.identifier = "deny-" + std::string(suffix);
  deny.commands_deny = {std::string(command)};
  add_permission(manifest, std::move(deny));
}

shell::PermissionSet default_set(std::vector<std::string> members) {
  return shell::PermissionSet{.identifier = std::string(kDefaultSet), .description = "", .members = std::move(members)};
}

shell::PermissionCatalogue build_catalogue() {
  shell::PermissionCatalogue catalogue;
  for (const CommandManifest& source : kCommandManifests) {
    shell::PermissionManifest manifest;
    std::vector<std::string> members;
    for (std::string_view command : source.default_commands) {
      add_command_pair(manifest, dashed(command), command);
      // Members keep the order of the Default list, and resolve follows them in that order.
      members.push_back("allow-" + dashed(command));
    }
    for (std::string_view command : source.other_commands) add_command_pair(manifest, dashed(command), command);
    // The manifest gets a default set only when has_default_set is true; otherwise the collected
    // members are dropped.
    if (source.has_default_set) manifest.default_set = default_set(std::move(members));
    catalogue.emplace(source.key, std::move(manifest));
  }

  // Asking and confirming are message dialogs with other buttons: the same command.
  auto& dialog = catalogue.at("dialog");
  // These permissions are not added to dialog's default set, so they are granted only when named.
  add_command_pair(dialog, "ask", "message");
  add_command_pair(dialog, "confirm", "message");

  // Opening the ordinary kinds of link in the user's own programs.
  auto& opener = catalogue.at("opener");
  shell::Permission default_urls;
  default_urls.identifier = "allow-default-urls";
  // The permission carries URL scopes and no commands, so resolving it adds nothing to the allowed
  // or denied channel names.
  default_urls.scope_allow.emplace();
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"})
    default_urls.scope_allow->push_back(shell::Json::object({{"url", url}}));
  // opener is built with a default set, so this dereference is valid. The identifier is read here,
  // before default_urls is moved away.
  opener.default_set->members.push_back(default_urls.identifier);
  add_permission(opener, std::move(default_urls));

  // The core manifest has no permissions of its own, only a default set that refers to the other
  // core manifests.
  shell::PermissionManifest core;
  core.default_set = default_set({std::begin(kCoreDefaultMembers), std::end(kCoreDefaultMembers)});
  catalogue.emplace("core", std::move(core));
  return catalogue;
}

// The name a manifest's command has on the channel.
std::string channel_command(std::string_view manifest_key, std::string_view command) {
  // Commands in the app manifest keep their bare names on the channel.
  if (manifest_key == kAppManifest) return std::string(command);
  // For example, "core:window" with "start_dragging" gives "plugin:window|start_dragging", and
  // "deep-link" with "get_current" gives "plugin:deep-link|get_current".
  const std::string_view plugin = manifest_key.starts_with("core:") ? manifest_key.substr(5) : manifest_key;
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

struct ResolvedCommands {
  std::vector<std::string> allow, deny;  // channel names, first mention first
};

// The linear search keeps first-mention order and drops repeats, which happen when sets overlap.
void add_once(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

// Follows a reference ("manifest:identifier", or a bare identifier in `within`) through sets down to
// permissions. References are fixed data, so one that leads nowhere is a defect.
void resolve(const shell::PermissionCatalogue& catalogue, std::string_view reference, std::string_view within,
             ResolvedCommands& out) {
  // The split is at the last colon. "core:window:allow-close" becomes manifest "core:window" with
  // identifier "allow-close"; "core:default" becomes "core" with "default"; a reference with no
  // colon uses within.
  const auto colon = reference.rfind(':');
  const std::string manifest_key(colon == std::string_view::npos ? within : reference.substr(0, colon));
  const std::string identifier(colon == std::string_view::npos ? reference : reference.substr(colon + 1));
  const auto manifest = catalogue.find(manifest_key);
  if (manifest == catalogue.end())
    throw std::logic_error("permission reference to unknown manifest: " + std::string(reference));

  const shell::PermissionSet* set = nullptr;
  if (identifier == kDefaultSet && manifest->second.default_set) set = &*manifest->second.default_set;
  // A named set with the identifier takes precedence over the default set, because it is assigned
  // second.
  if (const auto named = manifest->second.sets.find(identifier); named != manifest->second.sets.end())
    set = &named->second;
  if (set) {
    // Members are resolved with this manifest as within, so a bare member such as "allow-version"
    // stays in the manifest that owns the set.
    for (const std::string& member : set->members) resolve(catalogue, member, manifest_key, out);
    return;
  }
  const auto permission = manifest->second.permissions.find(identifier);
  if (permission == manifest->second.permissions.end())
    throw std::logic_error("permission reference to unknown permission: " + std::string(reference));
  // A permission may carry both kinds of list; allow and deny entries are kept in separate
  // vectors.
  for (const std::string& command : permission->second.commands_allow)
    add_once(out.allow, channel_command(manifest_key, command));
  for (const std::string& command : permission->second.commands_deny)
    add_once(out.deny, channel_command(manifest_key, command));
}

void grant(shell::AccessTable& table, Names permissions, const shell::GrantContext& context) {
  ResolvedCommands resolved;
  // Bare references in the list resolve in the app manifest.
  for (std::string_view reference : permissions) resolve(table.catalogue, reference, kAppManifest, resolved);
  const shell::Grant entry{
      .context = context, .windows = {std::string(kGrantedWindow)}, .webviews = {}, .scope_id = {}};
  // A command granted by both the local and the remote list gets one entry for each, each with its
  // own context.
  for (const std::string& command : resolved.allow) table.allowed[command].push_back(entry);
  for (const std::string& command : resolved.deny) table.denied[command].push_back(entry);
}

}  // namespace

shell::AccessTable build_access_table(std::string_view hosted_origin) {
  // The origin pattern is compiled before anything else, so a bad origin throws before any table
  // is built.
  auto app_pattern = shell::UrlPattern::compile(hosted_origin);
  if (!app_pattern) throw std::logic_error("access table: " + app_pattern.error());

  shell::AccessTable table;
  table.catalogue = build_catalogue();
  // Local grants carry no remote pattern; remote grants carry the compiled hosted-origin pattern.
  grant(table, kLocalPermissions, shell::GrantContext{.local = true, .remote = std::nullopt});
  grant(table, kRemotePermissions, shell::GrantContext{.local = false, .remote = std::move(app_pattern).value()});
  table.app_declares_permissions = true;
  return table;
}

}  // namespace ostrel::manifest
