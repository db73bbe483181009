#include "semver/version.hpp"

#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "utf8/utf8.hpp"

namespace semver {
namespace {

// What the parser was reading when it stopped; named in every error text.
enum class Part { major, minor, patch, pre, build };

const char* part_name(Part part) {
  switch (part) {
    case Part::major: return "major version number";
    case Part::minor: return "minor version number";
    case Part::patch: return "patch version number";
    case Part::pre: return "pre-release identifier";
    case Part::build: return "build metadata";
  }
  return "";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// One UTF-8 character from the front of `text` as a code point; a byte that
// does not start a well-formed sequence comes back alone with `valid` false.
struct Decoded {
  char32_t code;
  bool valid;
};

Decoded decode_utf8(std::string_view text) {
  const utf8::Sequence s = utf8::next_sequence(text);
  if (!s.code_point) return {static_cast<unsigned char>(text[0]), false};
  return {*s.code_point, true};
}

// The offending character in single quotes, with control characters escaped
// so that a stray NUL or newline is visible in the message: '\0', '\n',
// '\u{7f}'. A byte that is not valid UTF-8 shows as '\x{ff}'.
std::string quoted_char(std::string_view text) {
  const Decoded d = decode_utf8(text);
  char hex[16];
  std::string out = "'";
  if (!d.valid) {
    std::snprintf(hex, sizeof hex, "\\x{%x}", static_cast<unsigned>(d.code));
    out += hex;
  } else if (d.code == 0) {
    out += "\\0";
  } else if (d.code == '\t') {
    out += "\\t";
  } else if (d.code == '\n') {
    out += "\\n";
  } else if (d.code == '\r') {
    out += "\\r";
  } else if (d.code == '\'' || d.code == '\\') {
    out += '\\';
    out += static_cast<char>(d.code);
  } else if (d.code < 0x20 || (d.code >= 0x7f && d.code < 0xa0)) {
    std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(d.code));
    out += hex;
  } else {
    utf8::append(out, d.code);
  }
  return out + "'";
}

Err<std::string> unexpected_end(Part part) {
  return fail(std::string("unexpected end of input while parsing ") + part_name(part));
}
Err<std::string> unexpected_char(Part part, std::string_view rest) {
  return fail("unexpected character " + quoted_char(rest) + " while parsing " + part_name(part));
}
Err<std::string> unexpected_char_after(Part part, std::string_view rest) {
  return fail("unexpected character " + quoted_char(rest) + " after " + part_name(part));
}
Err<std::string> leading_zero(Part part) {
  return fail(std::string("invalid leading zero in ") + part_name(part));
}
Err<std::string> empty_segment(Part part) {
  return fail(std::string("empty identifier segment in ") + part_name(part));
}

// Reads a version number off the front of `rest`.
Result<uint64_t> take_number(std::string_view& rest, Part part) {
  if (rest.empty()) return unexpected_end(part);
  if (!is_digit(rest[0])) return unexpected_char(part, rest);
  if (rest[0] == '0' && rest.size() > 1 && is_digit(rest[1])) return leading_zero(part);
  constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  size_t i = 0;
  for (; i < rest.size() && is_digit(rest[i]); ++i) {
    const auto digit = static_cast<uint64_t>(rest[i] - '0');
    if (value > (max - digit) / 10) return fail(std::string("value of ") + part_name(part) + " exceeds u64::MAX");
    value = value * 10 + digit;
  }
  rest.remove_prefix(i);
  return value;
}

// Consumes the '.' between two version numbers.
Result<void> take_dot(std::string_view& rest, Part after) {
  if (rest.empty()) return unexpected_end(after);
  if (rest[0] != '.') return unexpected_char_after(after, rest);
  rest.remove_prefix(1);
  return {};
}

// Reads dot-separated identifiers off the front of `rest`, stopping at the
// first character that cannot belong to them.
Result<std::string> take_identifiers(std::string_view& rest, Part part) {
  size_t end = 0;
  while (true) {
    const size_t start = end;
    while (end < rest.size() && is_identifier_char(rest[end])) ++end;
    const std::string_view segment = rest.substr(start, end - start);
    if (segment.empty()) return empty_segment(part);
    // Numeric pre-release identifiers take part in ordering by value, so
    // padding would give one value two spellings; build metadata is opaque.
    if (part == Part::pre && segment.size() > 1 && segment[0] == '0' &&
        segment.find_first_not_of("0123456789") == std::string_view::npos)
      return leading_zero(part);
    if (end == rest.size() || rest[end] != '.') break;
    ++end;
  }
  std::string ids(rest.substr(0, end));
  rest.remove_prefix(end);
  return ids;
}

}  // namespace

Result<Version> parse(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  std::string_view rest = text;
  Version v;

  auto major = take_number(rest, Part::major);
  if (!major) return fail(major.error());
  v.major = *major;
  if (auto dot = take_dot(rest, Part::major); !dot) return fail(dot.error());

  auto minor = take_number(rest, Part::minor);
  if (!minor) return fail(minor.error());
  v.minor = *minor;
  if (auto dot = take_dot(rest, Part::minor); !dot) return fail(dot.error());

  auto patch = take_number(rest, Part::patch);
  if (!patch) return fail(patch.error());
  v.patch = *patch;

  Part last = Part::patch;
  if (!rest.empty() && rest[0] == '-') {
    rest.remove_prefix(1);
    auto pre = take_identifiers(rest, Part::pre);
    if (!pre) return fail(pre.error());
    v.pre = std::move(*pre);
    last = Part::pre;
  }
  if (!rest.empty() && rest[0] == '+') {
    rest.remove_prefix(1);
    auto build = take_identifiers(rest, Part::build);
    if (!build) return fail(build.error());
    v.build = std::move(*build);
    last = Part::build;
  }
  if (!rest.empty()) return unexpected_char_after(last, rest);
  return v;
}

}  // namespace semver
