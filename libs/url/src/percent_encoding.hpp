#pragma once
// Percent-encoding into an existing string, for the parser, which works on
// text already made well-formed UTF-8.
#include <string>
#include <string_view>

#include "whatwg/url.hpp"

namespace whatwg::detail {

// Whether the byte is encoded in `set`; every non-ASCII byte is.
bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `byte`, percent-encoded if it is in `set`. Byte by byte is the same
// as code point by code point for well-formed UTF-8, since all of a non-ASCII
// code point's bytes get encoded.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);
void append_encoded(std::string& out, std::string_view well_formed_utf8, EncodeSet set);

// 0-15 for a hex digit, -1 otherwise.
int hex_value(char c);

}  // namespace whatwg::detail
