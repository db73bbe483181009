/*
 * Small inline predicates over one code point, plus ASCII lowercasing and an all-ASCII test over
 * byte strings. Callers pass bytes cast to unsigned char, so any byte of 0x80 or above falls
 * outside every ASCII class here.
 */
#pragma once
// Character classes the URL Standard names, for ASCII input.
#include <string>
#include <string_view>

namespace whatwg::detail {

inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Only A to Z move; bytes of multi-byte UTF-8 pass through unchanged, so lowercasing keeps UTF-8
// text well-formed.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

inline std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

inline bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

inline bool is_forbidden_domain_code_point(char32_t c) {
  // The domain set is the host set plus every C0 control, '%' and DEL; tab, LF and CR are already
  // in the host set.
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

}  // namespace whatwg::detail
