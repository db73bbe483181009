#include "shell/components/updater/white_space.hpp"

#include <utf8/utf8.hpp>

namespace shell::updater {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Whether `text` is exactly one well-formed sequence that encodes white space.
bool is_white_space_sequence(std::string_view text) {
  const utf8::Sequence s = utf8::next_sequence(text);
  return s.length == text.size() && s.code_point && is_white_space(*s.code_point);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  // Walks whole sequences from the front; from the back, steps over continuation bytes.
  while (!text.empty()) {
    const utf8::Sequence s = utf8::next_sequence(text);
    if (!s.code_point || !is_white_space(*s.code_point)) break;
    text.remove_prefix(s.length);
  }
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    const std::string_view last = text.substr(start);
    if (!is_white_space_sequence(last)) break;
    text.remove_suffix(last.size());
  }
  return text;
}

}  // namespace shell::updater
