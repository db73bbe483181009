#pragma once
// The proxies of the environment: "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY" and "NO_PROXY", each
// in upper or lower case (upper case first). The HTTP library reads only some of these itself,
// so the client reads them all here and hands the library the outcome.
#include <optional>
#include <string>
#include <string_view>

#include "shell/components/updater/env_lookup.hpp"

namespace shell::updater {

struct ProxyChoice {
  std::optional<std::string> proxy;  // none: connect directly
  std::string no_proxy;              // hosts that are reached directly, comma-separated
  friend bool operator==(const ProxyChoice&, const ProxyChoice&) = default;
};

// For a URL of the scheme "http" or "https": the scheme's own variable, else ALL_PROXY. An empty
// variable counts as unset.
ProxyChoice proxy_from_env(std::string_view scheme, const EnvLookup& env = process_env);

}  // namespace shell::updater
