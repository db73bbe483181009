#pragma once
// The update component's settings: from the application's "updater" configuration, plus what a
// caller may set on a builder. Download and installation get a copy with each update.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <result.hpp>
#include <whatwg/url.hpp>

#include "shell/json.hpp"

namespace shell::updater {

// Header fields in the order they are sent.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Each one weakens a check; all are off unless a caller turns them on.
struct Switches {
  bool accept_insecure_transport = false;     // endpoints and downloads over plain http
  bool accept_invalid_certificates = false;
  bool accept_invalid_hostnames = false;
  bool disable_proxies = false;               // ignore the proxy variables of the environment
  bool require_signed_version = false;        // the package signature must name its version
  bool allow_downgrades = false;
};

struct UpdaterSettings {
  std::vector<whatwg::Url> endpoints;
  std::string pubkey;  // Base64 text of a minisign public-key file
  Headers headers{};
  std::optional<std::chrono::milliseconds> timeout{};  // none: requests may take as long as they take
  std::optional<whatwg::Url> proxy{};                  // none: the environment's proxies apply
  Switches switches{};
  std::string windows_install_mode = "passive";        // "basicUi", "quiet" or "passive"
};

// Reads the configuration's "updater" object: "endpoints" (a list of https URLs), "pubkey" (a
// string) and optionally "windows": {"installMode": ...}. Keys it does not know are ignored.
Result<UpdaterSettings> read_settings(const Json* settings);

// The error of an endpoint that does not use https.
inline constexpr const char* insecure_endpoint_error =
    "The configured updater endpoint must use a secure protocol like `https`.";

}  // namespace shell::updater
