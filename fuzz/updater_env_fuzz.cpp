// The environment values the updater reads: the input's bytes, split at NUL bytes (which no
// environment value holds), are the values of the variables in turn, and the first two bytes say
// which of them are set. Nothing crashes, and what is taken is what the rules take: the proxy of
// the first set variable that applies, the certificate file and every non-empty directory of the
// list, the temporary directory candidates in their order, and an endpoint override and its
// filled-in placeholders that are URLs whose serialisation parses to themselves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <shell/components/updater/endpoint_url.hpp>
#include <shell/components/updater/proxy_env.hpp>
#include <shell/components/updater/settings.hpp>
#include <shell/components/updater/temp_dirs.hpp>
#include <shell/components/updater/trust_store.hpp>
#include <utf8/utf8.hpp>

#include "fuzz_check.hpp"
#include "updates/endpoint_override.hpp"

namespace {

namespace fs = std::filesystem;
using namespace shell::updater;
using Env = std::map<std::string, std::string, std::less<>>;

constexpr const char* variables[] = {
    "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy",
    "SSL_CERT_FILE", "SSL_CERT_DIR", "TMPDIR", "XDG_CACHE_HOME", "HOME", "OSTREL_UPDATE_URL", "APPIMAGE",
    "current_version"};  // the last one is no variable: the running version put into the endpoint

std::optional<std::string> value_in(const Env& env, std::string_view name) {
  if (auto it = env.find(name); it != env.end()) return it->second;
  return std::nullopt;
}

// The first of the names whose value is set and not empty.
std::optional<std::string> first_set(const Env& env, std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (auto value = value_in(env, name); value && !value->empty()) return value;
  return std::nullopt;
}

void check_proxies(const Env& env, const EnvLookup& lookup) {
  for (std::string_view scheme : {"https", "http", "ftp"}) {
    const ProxyChoice choice = proxy_from_env(scheme, lookup);
    std::optional<std::string> expected;
    if (scheme == "https") expected = first_set(env, {"HTTPS_PROXY", "https_proxy"});
    if (scheme == "http") expected = first_set(env, {"HTTP_PROXY", "http_proxy"});
    if (!expected) expected = first_set(env, {"ALL_PROXY", "all_proxy"});
    FUZZ_CHECK(choice.proxy == expected);
    FUZZ_CHECK(!choice.proxy || !choice.proxy->empty());
    FUZZ_CHECK(choice.no_proxy == first_set(env, {"NO_PROXY", "no_proxy"}).value_or(""));
  }
}

void check_trust_sources(const Env& env, const EnvLookup& lookup) {
  const TrustSources sources = trust_sources(lookup);
  const auto file = value_in(env, "SSL_CERT_FILE");
  const auto dirs = first_set(env, {"SSL_CERT_DIR"});
  std::string joined;
  for (const auto& dir : sources.directories) {
    FUZZ_CHECK(!dir.empty());
    joined += dir.string() + ":";
  }
  std::string expected_dirs;
  if (dirs) {
    for (size_t start = 0; start <= dirs->size();) {
      const size_t end = std::min(dirs->find(':', start), dirs->size());
      if (end > start) expected_dirs += dirs->substr(start, end - start) + ":";
      start = end + 1;
    }
  }
  if (file || !expected_dirs.empty()) {
    FUZZ_CHECK(sources.files == (file ? std::vector<fs::path>{*file} : std::vector<fs::path>{}));
    FUZZ_CHECK(joined == expected_dirs);
  } else {
    // Only the system's own bundle and directories.
    FUZZ_CHECK(sources.files.size() <= 1);
    for (const auto& path : sources.files) FUZZ_CHECK(path.string().starts_with("/"));
    for (const auto& path : sources.directories) FUZZ_CHECK(path.string().starts_with("/etc/"));
  }
}

void check_temp_dirs(const Env& env, const EnvLookup& lookup) {
  const fs::path target = value_in(env, "APPIMAGE").value_or("/opt/ostrel/ostrel.AppImage");
  const auto candidates = temp_dir_candidates(target, lookup);
  FUZZ_CHECK(!candidates.empty() && candidates.size() <= 3);
  FUZZ_CHECK(candidates[0] == fs::path(first_set(env, {"TMPDIR"}).value_or("/tmp")));
  for (const auto& candidate : candidates) FUZZ_CHECK(!candidate.empty());
  if (target.has_parent_path()) FUZZ_CHECK(candidates.back() == target.parent_path());
  // The cache directory, when one is given, is an absolute path.
  const size_t cache_count = candidates.size() - 1 - (target.has_parent_path() ? 1 : 0);
  FUZZ_CHECK(cache_count <= 1);
  if (cache_count == 1) {
    FUZZ_CHECK(candidates[1].is_absolute());
    auto xdg = value_in(env, "XDG_CACHE_HOME");
    if (xdg && xdg->starts_with("/")) FUZZ_CHECK(candidates[1] == fs::path(*xdg));
  }
}

void check_url_round_trip(const whatwg::Url& url) {
  auto again = whatwg::parse(url.href());
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->href() == url.href());
}

void check_endpoint(const Env& env) {
  const auto value = value_in(env, "OSTREL_UPDATE_URL");
  if (value)
    setenv("OSTREL_UPDATE_URL", value->c_str(), 1);
  else
    unsetenv("OSTREL_UPDATE_URL");
  const auto endpoint = ostrel::updates::endpoint_override();
  FUZZ_CHECK(endpoint.has_value() == (value && utf8::is_valid(*value)));
  if (!endpoint || !endpoint->ok()) {
    if (endpoint) FUZZ_CHECK(!endpoint->error().empty());
    return;
  }
  const whatwg::Url& url = endpoint->value();
  check_url_round_trip(url);

  // Only an https endpoint is taken, and then as it was given.
  const shell::Json configured = {{"endpoints", shell::Json::array({url.href()})}, {"pubkey", "key"}};
  auto settings = read_settings(&configured);
  FUZZ_CHECK(settings.ok() == (url.scheme == "https"));
  if (settings) FUZZ_CHECK(settings->endpoints.size() == 1 && settings->endpoints[0].href() == url.href());

  const std::string version = value_in(env, "current_version").value_or("0.1.1");
  const std::string encoded = encode_version(version);
  for (char c : encoded) FUZZ_CHECK(c > 0x1f && c < 0x7f && c != '+');
  auto filled = fill_placeholders(url, {.current_version = version, .target = "linux", .arch = "x86_64",
                                        .bundle_type = "appimage"});
  if (filled) check_url_round_trip(*filled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned set_mask = data[0] | (data[1] << 8);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  Env env;
  size_t start = 0;
  for (size_t i = 0; i < std::size(variables); ++i) {
    const size_t end = std::min(rest.find('\0', start), rest.size());
    const std::string value(start <= rest.size() ? rest.substr(start, end - start) : std::string_view());
    if (set_mask & (1u << i)) env.emplace(variables[i], value);
    start = end + 1;
  }
  const EnvLookup lookup = [&env](std::string_view name) { return value_in(env, name); };

  check_proxies(env, lookup);
  check_trust_sources(env, lookup);
  check_temp_dirs(env, lookup);
  check_endpoint(env);
  return 0;
}
