#pragma once
// UTF-8 as the Encoding Standard reads it: every ill-formed sequence turns
// into one U+FFFD, so later stages only ever see well-formed text.
#include <string>
#include <string_view>

namespace whatwg::detail {

// `bytes` with each ill-formed sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// Code points of `text`, ill-formed sequences read as U+FFFD.
std::u32string decode_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

}  // namespace whatwg::detail
