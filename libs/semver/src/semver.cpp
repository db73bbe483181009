#include "semver/version.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

namespace semver {

std::string Version::to_string() const {
  std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) out += '-' + pre;
  if (!build.empty()) out += '+' + build;
  return out;
}

namespace {

bool is_numeric(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int sign(int v) { return (v > 0) - (v < 0); }

template <class T>
int three_way(const T& a, const T& b) {
  return (a > b) - (a < b);
}

// Digit strings of any length, so identifiers beyond 64 bits still order by
// value. Equal values with different zero padding (only possible in build
// metadata) put the shorter spelling first.
int compare_numeric(std::string_view a, std::string_view b) {
  const std::string_view va = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  const std::string_view vb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (int c = three_way(va.size(), vb.size())) return c;
  if (int c = sign(va.compare(vb))) return c;
  return three_way(a.size(), b.size());
}

int compare_identifier(std::string_view a, std::string_view b) {
  const bool na = is_numeric(a), nb = is_numeric(b);
  if (na && nb) return compare_numeric(a, b);
  if (na != nb) return na ? -1 : 1;
  return sign(a.compare(b));
}

// Dot-separated lists, identifier by identifier; a prefix ranks first.
int compare_identifiers(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const size_t ea = std::min(a.find('.'), a.size()), eb = std::min(b.find('.'), b.size());
    if (int c = compare_identifier(a.substr(0, ea), b.substr(0, eb))) return c;
    a.remove_prefix(std::min(ea + 1, a.size()));
    b.remove_prefix(std::min(eb + 1, b.size()));
  }
  return three_way(!a.empty(), !b.empty());
}

}  // namespace

int compare(const Version& a, const Version& b) {
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // A pre-release ranks below the release it leads up to.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_identifiers(a.pre, b.pre)) return c;
  return compare_identifiers(a.build, b.build);
}

}  // namespace semver
