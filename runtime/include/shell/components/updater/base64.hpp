#pragma once
// Standard Base64 (RFC 4648 section 4), read strictly: the standard alphabet only, no blanks or
// line breaks, the "=" fill that makes the length a multiple of four, and unused bits zero.
#include <string>
#include <string_view>

#include <result.hpp>

namespace shell::updater {

// The error names what is wrong and where, e.g. "invalid Base64 character '-' at offset 12".
Result<std::string> decode_base64(std::string_view text);

}  // namespace shell::updater
