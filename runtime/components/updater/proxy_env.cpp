/*
 * Picks a proxy for a request scheme from the environment: the scheme's own variable first, else
 * ALL_PROXY, with NO_PROXY returned alongside. Each name is tried in upper case first, and an
 * empty value counts as unset.
 */
#include "shell/components/updater/proxy_env.hpp"

namespace shell::updater {
namespace {

std::optional<std::string> either_case(const EnvLookup& env, std::string_view upper, std::string_view lower) {
  for (auto name : {upper, lower})
    if (auto value = env(name); value && !value->empty()) return value;
  return std::nullopt;
}

}  // namespace

ProxyChoice proxy_from_env(std::string_view scheme, const EnvLookup& env) {
  ProxyChoice choice;
  if (scheme == "https")
    choice.proxy = either_case(env, "HTTPS_PROXY", "https_proxy");
  else if (scheme == "http")
    choice.proxy = either_case(env, "HTTP_PROXY", "http_proxy");
  if (!choice.proxy) choice.proxy = either_case(env, "ALL_PROXY", "all_proxy");
  choice.no_proxy = either_case(env, "NO_PROXY", "no_proxy").value_or("");
  return choice;
}

}  // namespace shell::updater
