#pragma once
// URLs as browsers parse and print them (the WHATWG URL Standard): parsing
// against an optional base, serialisation, the URL API getters and the
// search/hash setters, plus the host and percent-encoding helpers they use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace whatwg {

struct Url {
  std::string scheme;                  // lower case, no ':'
  std::string username, password;      // as serialised (percent-encoded)
  std::optional<std::string> host;     // serialised host: domain / opaque text, dotted IPv4, "[...]" for IPv6, "" for the empty host; nullopt when null
  std::optional<uint16_t> port;        // nullopt when absent (the scheme's default port is never stored)
  std::vector<std::string> path;       // segments, when !has_opaque_path
  std::string opaque_path;             // when has_opaque_path
  bool has_opaque_path = false;
  std::optional<std::string> query;    // without '?'
  std::optional<std::string> fragment; // without '#'

  std::string href() const;            // URL serializer
  std::string origin() const;          // ASCII serialisation of the origin; "null" for opaque origins
  std::string protocol() const;        // "https:"
  std::string host_with_port() const;  // the URL API's `host` getter
  std::string hostname() const;
  std::string port_text() const;       // "" or "8080"
  std::string pathname() const;
  std::string search() const;          // "" or "?…"
  std::string hash() const;            // "" or "#…"
  bool is_special() const;
  void set_search(std::string_view);   // the URL API's `search` setter
  void set_hash(std::string_view);     // the URL API's `hash` setter
  friend bool operator==(const Url&, const Url&) = default;
};

// The API URL parser: `input` is UTF-8 (ill-formed sequences read as U+FFFD).
// A failure carries one of: "empty host", "invalid international domain
// name", "invalid port number", "invalid IPv4 address", "invalid IPv6
// address", "invalid domain character", "relative URL without a base",
// "relative URL with a cannot-be-a-base base", "URLs more than 4 GB are not
// supported".
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The standard's "domain to ASCII": UTS #46 ToASCII (non-transitional,
// CheckBidi, CheckJoiners; CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength only when be_strict), then, when not strict, the checks for
// an empty result and for forbidden domain code points. All-ASCII input is
// only lowercased when not strict. Labels needing Punycode are refused past
// 255 code points.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// 80 for http, 443 for https, ...; nullopt for schemes without one.
std::optional<uint16_t> default_port(std::string_view scheme);

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };

// UTF-8 in (invalid bytes read as U+FFFD), percent-encoded out. Spaces in the
// FormUrlencoded set come out as "%20", not '+'.
std::string percent_encode(std::string_view bytes, EncodeSet set);
// Decodes every "%XX" with two hex digits; everything else is copied. Bytes out.
std::string percent_decode(std::string_view input);

}  // namespace whatwg
