/*
 * Decides byte by byte whether to percent-encode, and appends each byte either as it is or as '%'
 * plus two uppercase hex digits. in_encode_set settles every byte outside printable ASCII first,
 * then asks the predicate for the chosen set. The parser calls the detail overloads on text it has
 * already prepared, percent_encode first passes arbitrary bytes through utf8::lossy, and
 * percent_decode turns each valid %XX back into one byte.
 */
#include "percent_encoding.hpp"

#include "utf8/utf8.hpp"

namespace whatwg::detail {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// Each set is the one before it plus a few characters.
bool in_fragment_set(unsigned char c) { return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; }
bool in_query_set(unsigned char c) { return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}
bool in_component_set(unsigned char c) {
  return in_userinfo_set(c) || (c >= '$' && c <= '&') || c == '+' || c == ',';
}
bool in_form_urlencoded_set(unsigned char c) {
  return in_component_set(c) || c == '!' || (c >= '\'' && c <= ')') || c == '~';
}

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
  // The range test covers 0x7F and every byte of 0x80 and above, so a multi-byte character is
  // always encoded byte by byte.
  if (c < 0x20 || c > 0x7E) return true;  // the C0 control set, in every other set too
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return in_fragment_set(c);
    case EncodeSet::Query: return in_query_set(c);
    // Special schemes also encode the apostrophe in queries.
    case EncodeSet::SpecialQuery: return in_query_set(c) || c == '\'';
    case EncodeSet::Path: return in_path_set(c);
    case EncodeSet::Userinfo: return in_userinfo_set(c);
    case EncodeSet::Component: return in_component_set(c);
    case EncodeSet::FormUrlencoded: return in_form_urlencoded_set(c);
  }
  return true;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  // The high nibble picks the first digit and the low nibble the second: a space, 0x20, becomes
  // "%20".
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
}

}  // namespace whatwg::detail

namespace whatwg {

std::string percent_encode(std::string_view bytes, EncodeSet set) {
  std::string out;
  detail::append_encoded(out, utf8::lossy(bytes), set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // A '%' needs two more bytes to decode, so a trailing "%4" or an invalid "%zz" is copied
    // literally. The decoded bytes are not checked to be UTF-8.
    if (input[i] == '%' && i + 2 < input.size()) {
      const int high = detail::hex_value(input[i + 1]);
      const int low = detail::hex_value(input[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += input[i];
  }
  return out;
}

}  // namespace whatwg
