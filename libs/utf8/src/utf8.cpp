/*
 * Reads UTF-8 one sequence at a time. next_sequence reports the length of the sequence at the
 * front and, when it is well-formed, its code point. is_valid, append_lossy, lossy and decode each
 * loop by removing that length from the front of their view. The length of an ill-formed sequence
 * is that of its maximal subpart and at least 1, so every loop advances and each subpart becomes
 * exactly one U+FFFD. append and encode work in the other direction, writing scalar values as one
 * to four bytes.
 */
#include "utf8/utf8.hpp"

namespace utf8 {

Sequence next_sequence(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  // Any byte below 0x80 is a complete one-byte sequence.
  if (lead < 0x80) return {1, char32_t{lead}};
  std::size_t length = 0;
  char32_t code_point = 0;
  // Lead bytes E0, ED, F0 and F4 narrow this range for byte 1 only. For example, F0 8F fails at i
  // == 1 and returns {1, nullopt}.
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;  // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;  // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    // Lead bytes 80–C1 and F5–FF can never begin a well-formed sequence. C0 and C1 could only give
    // overlong forms, so each such byte is its own one-byte subpart.
    return {1, std::nullopt};
  }
  for (std::size_t i = 1; i < length; ++i) {
    // Input that ends early counts as one subpart of the bytes present. For example, E2 82 at the
    // end gives {2, nullopt}, which becomes a single U+FFFD.
    if (i >= bytes.size()) return {i, std::nullopt};
    const unsigned char b = byte(i);
    const bool fits = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    // The result is i and not i+1: the byte that did not fit is left to start the next sequence.
    if (!fits) return {i, std::nullopt};
    code_point = (code_point << 6) | (b & 0x3F);
  }
  return {length, code_point};
}

bool is_valid(std::string_view bytes) {
  while (!bytes.empty()) {
    const Sequence s = next_sequence(bytes);
    if (!s.code_point) return false;
    bytes.remove_prefix(s.length);
  }
  return true;
}

void append_lossy(std::string& out, std::string_view bytes) {
  // Each input byte yields at most three output bytes. Well-formed bytes are copied at their own
  // length, and the shortest subpart, one byte, becomes the three-byte replacement.
  out.reserve(out.size() + replacement.size() * bytes.size());  // the most it can grow
  while (!bytes.empty()) {
    const Sequence s = next_sequence(bytes);
    // The original bytes of a well-formed sequence are copied as they are, not re-encoded from the
    // code point.
    if (s.code_point)
      out.append(bytes.substr(0, s.length));
    else
      out.append(replacement);
    bytes.remove_prefix(s.length);
  }
}

std::string lossy(std::string_view bytes) {
  // Well-formed input is checked first and then copied whole, which skips the per-sequence
  // appending.
  if (is_valid(bytes)) return std::string(bytes);
  std::string out;
  append_lossy(out, bytes);
  return out;
}

std::u32string decode(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Sequence s = next_sequence(bytes);
    // Each ill-formed subpart, of whatever length, adds one U+FFFD.
    out += s.code_point.value_or(U'\uFFFD');
    bytes.remove_prefix(s.length);
  }
  return out;
}

// Expects a scalar value; the byte count depends on magnitude alone, the same as in the URL
// library's append_utf8.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string encode(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append(out, c);
  return out;
}

}  // namespace utf8
