#pragma once
// Reading the parts of a command request that arrive as HTTP header values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <result.hpp>

namespace shell {

// Visible ASCII, space and tab: what a header value needs to be read as text.
bool is_header_text(std::string_view value);
// A decimal number from 0 to 4294967295, with an optional leading "+".
std::optional<uint32_t> parse_u32(std::string_view text);
// The lower-case "type/subtype" of a media type, or an error when the text is not one.
Result<std::string> media_type_essence(std::string_view value);
// Percent-decodes a URL path; invalid UTF-8 becomes U+FFFD.
std::string decode_command_name(std::string_view path);

}  // namespace shell

#include <functional>
#include <span>

#include <whatwg/url.hpp>

#include "shell/invoke.hpp"

namespace shell {

// What the headers and the URL path of a command request say, read in a fixed order.
struct RequestHead {
  std::string command;
  std::string content_type;  // media type essence
  std::string invoke_key;
  whatwg::Url origin;
  uint32_t callback = 0;
  uint32_t error = 0;
};

// The media types whose bodies are read: raw bytes and JSON.
bool is_readable_body_type(std::string_view content_type);
std::string not_implemented_message(std::string_view content_type);

// `header(name)` gives a header's value or nullptr when it is absent.
Result<RequestHead> parse_request_head(std::string_view path, const std::function<const char*(const char*)>& header);
// The body according to its content type.
Result<InvokeBody> parse_request_body(std::string_view content_type, std::span<const uint8_t> bytes);

}  // namespace shell
