#pragma once
// Which page, in which window and web view, may call which command.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <result.hpp>
#include <whatwg/url.hpp>

#include "shell/json.hpp"

namespace shell {

// The calling page as the access check sees it: served by the runtime itself (shell://localhost),
// or remote, identified by its URL.
struct PageOrigin {
  bool local = false;
  std::optional<whatwg::Url> url;  // set for remote pages whose URL parsed
};

// Classifies a page URL: local only for scheme "shell" with host "localhost".
PageOrigin classify_page(const std::optional<whatwg::Url>& url);

// A remote page pattern, compiled once: each URL component is matched literally or is a wildcard.
class UrlPattern {
 public:
  // Widens an origin-like constructor string such as "https://host": an empty or absent search
  // and hash, and an absent, empty or "/" pathname, become wildcards.
  static Result<UrlPattern> compile(std::string_view text);
  bool matches(const whatwg::Url& url) const;
  const std::string& source() const { return source_; }

 private:
  std::string source_;
  // nullopt = any value
  std::optional<std::string> protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

struct GrantContext {
  bool local = false;
  std::optional<UrlPattern> remote;  // set when not local
};

struct Grant {
  GrantContext context;
  std::vector<std::string> windows;   // glob patterns over the calling window's label
  std::vector<std::string> webviews;  // glob patterns over the calling web view's label
  std::optional<uint64_t> scope_id;
};

// The permission catalogue the grants were resolved from. Carried with the table, never consulted.
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};
struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::vector<Json>> scope_allow;
  std::optional<std::vector<Json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<uint64_t> version;
};
struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
  std::optional<Json> global_scope_schema;
};
using PermissionCatalogue = std::map<std::string, PermissionManifest>;

struct AccessTable {
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  std::map<uint64_t, std::vector<Json>> command_scopes;
  std::map<std::string, std::vector<Json>> global_scopes;
  // Set when the application declares permissions for its own commands, so those are checked too.
  bool app_declares_permissions = false;
  PermissionCatalogue catalogue;
};

// The grants that admit the call, in table order, or nullopt when none does.
std::optional<std::vector<const Grant*>> check_access(const AccessTable& table, std::string_view command,
                                                      std::string_view window_label, std::string_view webview_label,
                                                      const PageOrigin& page);

// Whether the check applies to this call at all.
bool access_check_applies(const AccessTable& table, std::string_view command, const PageOrigin& page);

}  // namespace shell
