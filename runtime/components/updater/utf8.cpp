#include "shell/components/updater/utf8.hpp"

#include <algorithm>

namespace shell::updater {
namespace {

// The length of the well-formed sequence at the start of `text`, 0 when there is none; `bad` is
// then the length of the ill-formed subpart to replace (at least 1).
size_t sequence_length(std::string_view text, size_t& bad) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  bad = 1;
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (i >= text.size()) return 0;
    const unsigned char b = byte(i);
    const bool fits = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xbf);
    if (!fits) return 0;
    bad = i + 1;
  }
  return length;
}

// The code point of one well-formed sequence.
char32_t decode(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  switch (s.size()) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1f) << 6) | (b(1) & 0x3f);
    case 3: return ((b(0) & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3f) << 12) | ((b(2) & 0x3f) << 6) | (b(3) & 0x3f);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    size_t bad = 0;
    const size_t n = sequence_length(text, bad);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

void append_lossy_utf8(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + 3 * bytes.size());  // U+FFFD takes three bytes for each bad byte at most
  while (!bytes.empty()) {
    size_t bad = 0;
    const size_t n = sequence_length(bytes, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(bad);
    } else {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  }
}

std::string_view trim_white_space(std::string_view text) {
  // Walks whole sequences from the front; from the back, steps over continuation bytes.
  while (!text.empty()) {
    size_t bad = 0;
    const size_t n = sequence_length(text, bad);
    if (n == 0 || !is_white_space(decode(text.substr(0, n)))) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    size_t bad = 0;
    const std::string_view last = text.substr(start);
    if (sequence_length(last, bad) != last.size() || !is_white_space(decode(last))) break;
    text.remove_suffix(last.size());
  }
  return text;
}

}  // namespace shell::updater
