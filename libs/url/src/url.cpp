// Serialisation and the URL API's getters and setters.
#include <array>

#include "percent_encoding.hpp"
#include "utf8/utf8.hpp"
#include "whatwg/url.hpp"

namespace whatwg {
namespace {

// port is optional because file has no default port.
struct SpecialScheme {
  std::string_view name;
  std::optional<uint16_t> port;
};

constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// The match is exact and case-sensitive, which works because the parser lowercases schemes.
const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& special : kSpecialSchemes)
    if (special.name == scheme) return &special;
  return nullptr;
}

// What the setters feed the parser: UTF-8 made well-formed, tabs and newlines
// dropped, as the basic URL parser does with any input.
std::string without_tabs_and_newlines(std::string_view input) {
  std::string out;
  for (char c : utf8::lossy(input))
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

}  // namespace

std::optional<uint16_t> default_port(std::string_view scheme) {
  const SpecialScheme* special = find_special(scheme);
  return special ? special->port : std::nullopt;
}

bool Url::is_special() const { return find_special(scheme) != nullptr; }

std::string Url::href() const {
  std::string out = scheme + ':';
  if (host) {
    out += "//";
    // Userinfo is written only when a host exists, and ':' only when the password is non-empty.
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ':' + password;
      out += '@';
    }
    out += *host;
    if (port) out += ':' + std::to_string(*port);
  } else if (!has_opaque_path && path.size() > 1 && path.front().empty()) {
    // Keeps "web+demo:/.//not-a-host/" from reading back with a host.
    out += "/.";
  }
  out += pathname();
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

// A blob URL's pathname is parsed without a base. Because only an http or https inner URL
// recurses, the recursion is one level deep. File and all other schemes give "null".
std::string Url::origin() const {
  if (scheme == "blob") {
    // A blob URL's origin is the one of the URL it wraps, if that is http(s).
    const auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss")
    return scheme + "://" + host_with_port();
  return "null";
}

std::string Url::protocol() const { return scheme + ':'; }

std::string Url::host_with_port() const {
  if (!host) return "";
  if (!port) return *host;
  return *host + ':' + std::to_string(*port);
}

std::string Url::hostname() const { return host.value_or(""); }

std::string Url::port_text() const { return port ? std::to_string(*port) : ""; }

// An opaque path is returned as it is. Otherwise each segment gets a '/', and an empty path gives
// "".
std::string Url::pathname() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  for (const auto& segment : path) out += '/' + segment;
  return out;
}

// An empty query and no query both give "", so "?" alone cannot be told apart here.
std::string Url::search() const { return query && !query->empty() ? '?' + *query : ""; }

std::string Url::hash() const { return fragment && !fragment->empty() ? '#' + *fragment : ""; }

// Empty input removes the query, but "?" leaves an empty one. Only one leading '?' is stripped,
// and the encode set follows is_special().
void Url::set_search(std::string_view input) {
  if (input.empty()) {
    query.reset();
    return;
  }
  if (input.front() == '?') input.remove_prefix(1);
  query.emplace();
  detail::append_encoded(*query, without_tabs_and_newlines(input),
                         is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
}

// Mirrors set_search, stripping one '#' and always using the fragment set.
void Url::set_hash(std::string_view input) {
  if (input.empty()) {
    fragment.reset();
    return;
  }
  if (input.front() == '#') input.remove_prefix(1);
  fragment.emplace();
  detail::append_encoded(*fragment, without_tabs_and_newlines(input), EncodeSet::Fragment);
}

}  // namespace whatwg
