/*
 * Turns the host part of a URL into serialised host text, as Url::host stores it. parse_host picks
 * the route. A bracketed input is parsed as IPv6 and reprinted in compressed lower-case hex. An
 * opaque host is only checked and percent-encoded. Any other input is percent-decoded, run through
 * domain_to_ascii and, when its last label looks numeric, parsed as IPv4 and reprinted in dotted
 * decimal. The helpers keep no state between calls.
 */
#include "host.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "code_points.hpp"
#include "errors.hpp"
#include "percent_encoding.hpp"
#include "utf8/utf8.hpp"
#include "whatwg/url.hpp"

namespace whatwg::detail {
namespace {

using Ipv6Address = std::array<uint16_t, 8>;

// Always returns at least one part, and empty parts stand for adjacent or outer dots: "a..b."
// gives "a", "", "b", "".
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// An IPv4 number in decimal, octal ("0" prefix) or hex ("0x"). Values past
// 2^32 are clamped there, which is enough to reject them.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part, as in "1..2", is not a number.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (is_ascii_digit(static_cast<unsigned char>(c)))
      digit = static_cast<unsigned>(c - '0');
    else if (radix == 16 && is_ascii_hex_digit(static_cast<unsigned char>(c)))
      digit = static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
    else
      return std::nullopt;
    if (digit >= radix) return std::nullopt;
    // The clamp keeps value * radix inside uint64_t, and 2^32 is above anything parse_ipv4
    // accepts: "4294967296" clamps to 2^32 and is refused as a one-part address.
    value = std::min<uint64_t>(value * radix + digit, uint64_t{1} << 32);
  }
  return value;
}

// One trailing empty part, from a final dot, is ignored, so "1.2.3.4." ends in a number while ""
// and "." do not. "a.0x" also counts, since "0x" parses as 0.
bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // An all-digit label counts even when parse_ipv4_number refuses it, as "09" (8 and 9 are not
  // octal). Such a host then fails as an invalid IPv4 address instead of passing as a domain.
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const uint64_t last = numbers.back();
  if (last >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t address = last;
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

// Most significant byte first, in decimal without padding.
std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

// Takes the text between the brackets and yields eight 16-bit pieces. compress holds the piece
// index where the "::" gap starts.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
  const auto at_end = [&] { return p >= input.size(); };

  // A leading colon must be doubled. The leading "::" takes piece 0 as part of the gap.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!at_end()) {
    if (piece == 8) return std::nullopt;
    // A colon at the start of a piece is the second half of "::", because the piece before
    // consumed the first. A second "::" fails.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && !at_end() && is_ascii_hex_digit(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // A '.' after hex digits shows that the piece began an embedded IPv4 address. p steps back
    // over those digits so they are reread as decimal.
    if (at(p) == '.' && !at_end()) {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      p -= length;
      // The four numbers need two free pieces, so piece may be at most 6.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!at_end()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (at_end() || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (!at_end() && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          const auto number = static_cast<unsigned>(at(p) - '0');
          // A number that starts with 0 may not go on, so "01" fails.
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers fill one piece: "192.168" gives 192*256+168 = 0xc0a8.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A piece must be followed by the end, or by ':' with more text after it, so "1:" fails, and
    // so does any other character.
    if (!at_end() && at(p) == ':') {
      ++p;
      if (at_end()) return std::nullopt;
    } else if (!at_end()) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  // Pieces read after the gap move to the end, keeping their order, and zeros fill the gap. In
  // "1::2", 1 goes to piece 0, piece 1 is skipped, and 2 lands in piece 2 with compress 2; one
  // swap then moves it to piece 7.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // Compress the first longest run of two or more zero pieces.
  std::optional<std::size_t> compress;
  // With best starting at 1, only runs of two or more zeros are compressed, and the strict '>'
  // keeps the first of equal runs. [0,0,1,0,0,0,0,1] prints as "0:0:1::1".
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best) {
      best = end - i;
      compress = i;
    }
    // Skips a whole zero run, or one non-zero piece.
    i = end == i ? i + 1 : end;
  }

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // The piece before the gap already wrote one colon. If the gap reaches piece 7 nothing
      // follows, so [1,0,0,0,0,0,0,0] prints as "1::".
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      // Leading zero digits are dropped, but the last digit is always written, so a zero piece
      // prints as "0".
      if (leading && digit == 0 && shift > 0) continue;
      leading = false;
      out += kHex[digit];
    }
    if (i != 7) out += ':';
  }
  return out;
}

// '%' is not a forbidden host code point, so it passes the check. The text is then encoded with
// the C0-control set.
Result<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return fail(errors::kInvalidDomainCharacter);
  std::string out;
  append_encoded(out, input, EncodeSet::C0Control);
  return out;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[", or one without ']' at the end, is an invalid IPv6 address.
    if (input.size() < 2 || input.back() != ']') return fail(errors::kInvalidIpv6);
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(errors::kInvalidIpv6);
    std::string bracketed = "[";
    bracketed += serialize_ipv6(*address);
    bracketed += ']';
    return bracketed;
  }
  if (is_opaque) return parse_opaque_host(input);

  // Decoding comes first, so "%41" reaches domain_to_ascii as "A" and comes out as "a".
  auto ascii = domain_to_ascii(utf8::lossy(percent_decode(input)));
  if (!ascii) return ascii;
  // Only a name whose last label looks numeric is tried as IPv4. "1.2.3.com" stays a domain, while
  // "1.2.3.4.5" fails here instead of passing as a name.
  if (!ends_in_a_number(*ascii)) return ascii;
  const auto ipv4 = parse_ipv4(*ascii);
  if (!ipv4) return fail(errors::kInvalidIpv4);
  return serialize_ipv4(*ipv4);
}

}  // namespace whatwg::detail
