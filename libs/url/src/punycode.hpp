#pragma once
// Punycode (RFC 3492), the encoding behind "xn--" labels.
#include <optional>
#include <string>
#include <string_view>

namespace whatwg::detail {

// The encoded form of one label, without the "xn--" prefix; nullopt on overflow.
std::optional<std::string> punycode_encode(std::u32string_view label);

// The code points of an encoded label given without its "xn--" prefix;
// nullopt when it is not valid Punycode or decodes to a non-scalar value.
std::optional<std::u32string> punycode_decode(std::string_view encoded);

}  // namespace whatwg::detail
