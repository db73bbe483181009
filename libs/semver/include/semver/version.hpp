#pragma once
// Semantic Versioning 2.0.0 versions: strict parsing, rendering and ordering.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"

namespace semver {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // dot-joined pre-release identifiers, "" when absent
  std::string build;  // dot-joined build metadata, "" when absent

  // "1.2.3-alpha.1+build.5"
  std::string to_string() const;
};

// Strict: no leading 'v', no blanks, no leading zeros in numeric parts or
// numeric pre-release identifiers. Error texts name the part that was being
// read, e.g. "unexpected end of input while parsing minor version number".
Result<Version> parse(std::string_view text);

// <0, 0 or >0. SemVer precedence first; build metadata then breaks ties so
// the order is total: no build ranks below any build, and builds compare
// identifier by identifier (numeric ones by value, then fewer leading zeros
// first; numeric below alphanumeric; alphanumeric in ASCII order; a prefix
// ranks below the longer list).
int compare(const Version& a, const Version& b);

inline bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const Version& a, const Version& b) {
  return compare(a, b) <=> 0;
}

}  // namespace semver
