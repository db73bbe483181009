#include "shell/access.hpp"

#include <fnmatch.h>

#include <algorithm>

namespace shell {
namespace {

// The channel's own transport command: every page needs it to reach any command at all.
constexpr std::string_view kChannelFetchCommand = "plugin:__SHELL_CHANNEL__|fetch";

// The pieces of an origin-like pattern text, as written; absent pieces are nullopt.
struct PatternParts {
  std::string protocol, hostname;
  std::string port;  // a written host without a port means the scheme's default port, not any port
  std::optional<std::string> pathname, search, hash;
};

// Characters with a meaning in URL pattern syntax (groups, modifiers, escapes). Only a whole-component
// "*" is supported; anything else that uses this syntax is refused rather than read as a literal.
bool uses_pattern_syntax(std::string_view component, std::string_view also) {
  return component.find_first_of(std::string("*+(){}\\") += also) != std::string_view::npos;
}

Result<PatternParts> split_pattern(std::string_view text) {
  // Bytes the URL parser would drop or trim silently; a pattern must mean what it shows.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; }))
    return fail("control character or space");
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return fail("no protocol");
  PatternParts parts;
  parts.protocol = text.substr(0, scheme_end);
  std::string_view rest = text.substr(scheme_end + 3);

  if (const auto hash_start = rest.find('#'); hash_start != std::string_view::npos) {
    parts.hash = rest.substr(hash_start + 1);
    rest = rest.substr(0, hash_start);
  }
  if (const auto search_start = rest.find('?'); search_start != std::string_view::npos) {
    parts.search = rest.substr(search_start + 1);
    rest = rest.substr(0, search_start);
  }
  if (const auto path_start = rest.find('/'); path_start != std::string_view::npos) {
    parts.pathname = rest.substr(path_start);
    rest = rest.substr(0, path_start);
  }
  if (rest.find_first_of("@[]") != std::string_view::npos) return fail("user info and IPv6 hosts are not supported");
  if (const auto port_start = rest.find(':'); port_start != std::string_view::npos) {
    parts.port = rest.substr(port_start + 1);
    rest = rest.substr(0, port_start);
  }
  if (rest.empty()) return fail("no host");
  parts.hostname = rest;

  if (uses_pattern_syntax(parts.protocol, ":") || uses_pattern_syntax(parts.hostname, ""))
    return fail("unsupported pattern syntax");
  if (parts.pathname && uses_pattern_syntax(*parts.pathname, ":?")) return fail("unsupported pattern syntax");
  for (const auto* piece : {&parts.search, &parts.hash})
    if (*piece && **piece != "*" && uses_pattern_syntax(**piece, ":?")) return fail("unsupported pattern syntax");
  return parts;
}

bool component_matches(const std::optional<std::string>& pattern, std::string_view value) {
  return !pattern || *pattern == value;
}

bool label_matches(const std::vector<std::string>& globs, std::string_view label) {
  const std::string subject(label);
  return std::any_of(globs.begin(), globs.end(),
                     [&](const std::string& glob) { return fnmatch(glob.c_str(), subject.c_str(), 0) == 0; });
}

bool context_matches(const GrantContext& context, const PageOrigin& page) {
  if (context.local || page.local) return context.local && page.local;
  return context.remote && page.url && context.remote->matches(*page.url);
}

// The web view's label is the more specific one, so it decides when any web view pattern admits it.
bool covers_caller(const Grant& grant, std::string_view window_label, std::string_view webview_label) {
  return label_matches(grant.webviews, webview_label) || label_matches(grant.windows, window_label);
}

}  // namespace

PageOrigin classify_page(const std::optional<whatwg::Url>& url) {
  if (url && url->scheme == "shell" && url->host == "localhost") return PageOrigin{.local = true, .url = std::nullopt};
  return PageOrigin{.local = false, .url = url};
}

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  auto split = split_pattern(text);
  if (!split) return fail("URL pattern \"" + std::string(text) + "\": " + split.error());
  const PatternParts& parts = *split;

  // Widening: what an origin-like text leaves open is open.
  const auto widen = [](const std::optional<std::string>& written, bool slash_is_open) -> std::optional<std::string> {
    if (!written || written->empty() || *written == "*" || (slash_is_open && *written == "/")) return std::nullopt;
    return written;
  };
  const auto pathname = widen(parts.pathname, true);
  const auto search = widen(parts.search, false);
  const auto hash = widen(parts.hash, false);

  // The literal parts go through the URL parser once, so they compare in the form a parsed URL has:
  // lower-case scheme, canonical ASCII host, default port dropped, path and query percent-encoded.
  std::string literal = parts.protocol + "://" + parts.hostname;
  if (!parts.port.empty()) literal += ":" + parts.port;
  if (pathname) literal += *pathname;
  if (search) literal += "?" + *search;
  if (hash) literal += "#" + *hash;
  auto url = whatwg::parse(literal);
  if (!url) return fail("URL pattern \"" + std::string(text) + "\" does not parse: " + url.error());

  UrlPattern pattern;
  pattern.source_ = std::string(text);
  pattern.protocol_ = url->scheme;
  pattern.hostname_ = url->hostname();
  pattern.port_ = url->port_text();
  if (pathname) pattern.pathname_ = url->pathname();
  if (search) pattern.search_ = url->query.value_or("");
  if (hash) pattern.hash_ = url->fragment.value_or("");
  return pattern;
}

bool UrlPattern::matches(const whatwg::Url& url) const {
  return component_matches(protocol_, url.scheme) && component_matches(username_, url.username) &&
         component_matches(password_, url.password) && component_matches(hostname_, url.hostname()) &&
         component_matches(port_, url.port_text()) && component_matches(pathname_, url.pathname()) &&
         component_matches(search_, url.query.value_or("")) && component_matches(hash_, url.fragment.value_or(""));
}

std::optional<std::vector<const Grant*>> check_access(const AccessTable& table, std::string_view command,
                                                      std::string_view window_label, std::string_view webview_label,
                                                      const PageOrigin& page) {
  const std::string key(command);
  // A denial for the page's context wins over any grant, whatever window or web view calls.
  if (const auto denied = table.denied.find(key); denied != table.denied.end()) {
    if (std::any_of(denied->second.begin(), denied->second.end(),
                    [&](const Grant& grant) { return context_matches(grant.context, page); }))
      return std::nullopt;
  }
  const auto allowed = table.allowed.find(key);
  if (allowed == table.allowed.end()) return std::nullopt;
  std::vector<const Grant*> admitting;
  for (const Grant& grant : allowed->second)
    if (context_matches(grant.context, page) && covers_caller(grant, window_label, webview_label))
      admitting.push_back(&grant);
  if (admitting.empty()) return std::nullopt;
  return admitting;
}

bool access_check_applies(const AccessTable& table, std::string_view command, const PageOrigin& page) {
  if (command == kChannelFetchCommand) return false;
  return command.starts_with("plugin:") || !page.local || table.app_declares_permissions;
}

}  // namespace shell
