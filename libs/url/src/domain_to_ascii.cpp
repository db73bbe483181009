// Domain to ASCII: UTS #46 ToASCII on top of libidn2.
//
// libidn2 maps and validates labels well, but it also applies IDNA2008 rules
// UTS #46 does not have (hyphen placement, DNS lengths, symbols such as U+2665
// being disallowed) and its mapping table predates a few newer entries. So:
// ASCII-only domains are only lowercased unless strict (browsers do not
// validate their "xn--" labels either), every other label is handed over on
// its own, and a label refused for an IDNA2008-only reason is mapped again in
// pieces that libidn2 does not judge by those rules.
#include <idn2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "code_points.hpp"
#include "errors.hpp"
#include "punycode.hpp"
#include "utf8.hpp"
#include "whatwg/url.hpp"

namespace whatwg {
namespace {

using detail::is_ascii;

struct Idn2Free {
  void operator()(uint8_t* p) const noexcept { idn2_free(p); }
};
using Idn2String = std::unique_ptr<uint8_t, Idn2Free>;

constexpr char32_t kZeroWidthNonJoiner = 0x200C, kZeroWidthJoiner = 0x200D;

// Punycode takes time quadratic in the label length, so labels that need it
// are refused past this many code points (DNS allows 63 octets).
constexpr std::size_t kMaxPunycodeLabel = 255;

// One label through idn2_lookup_u8; rc is libidn2's result code.
struct Idn2Label {
  int rc;
  std::string ascii;
};

// libidn2's A-label round trip applies IDNA2008's rules to ASCII characters
// such as '=', which UTS #46 keeps when UseSTD3ASCIIRules is off.
Idn2Label idn2_label(std::u32string_view label, int flags) {
  const std::string text = detail::encode_utf8(label);
  uint8_t* raw = nullptr;
  const int rc =
      idn2_lookup_u8(reinterpret_cast<const uint8_t*>(text.c_str()), &raw, flags | IDN2_NO_ALABEL_ROUNDTRIP);
  Idn2String owned(raw);
  if (rc != IDN2_OK || !owned) return {rc == IDN2_OK ? IDN2_MALLOC : rc, {}};
  return {rc, reinterpret_cast<const char*>(owned.get())};
}

bool is_ascii(std::u32string_view label) {
  for (char32_t c : label)
    if (c >= 0x80) return false;
  return true;
}

std::string narrow_lowercase(std::u32string_view ascii_label) {
  std::string out;
  out.reserve(ascii_label.size());
  for (char32_t c : ascii_label) out += detail::ascii_lower(static_cast<char>(c));
  return out;
}

bool is_label_separator(char32_t c) { return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

// Entries of the current IDNA mapping table that libidn2's table lacks, and
// the two characters that map to '-', so that every hyphen is visible before
// a label is cut into pieces.
std::u32string apply_newer_mappings(std::u32string_view domain) {
  std::u32string out;
  out.reserve(domain.size());
  for (char32_t c : domain) {
    switch (c) {
      case 0x180E: continue;  // ignored
      case 0x206A: case 0x206B: case 0x206C: case 0x206D: case 0x206E: case 0x206F: continue;
      case 0x04C0: out += char32_t{0x04CF}; break;
      case 0x1E9E: out += char32_t{0x00DF}; break;
      case 0x2183: out += char32_t{0x2184}; break;
      case 0x2F868: out += char32_t{0x36FC}; break;
      case 0x2F874: out += char32_t{0x5F53}; break;
      case 0x2F91F: out += char32_t{0x243AB}; break;
      case 0x2F95F: out += char32_t{0x7AEE}; break;
      case 0x2F9BF: out += char32_t{0x45D7}; break;
      case 0xFE63: case 0xFF0D: out += U'-'; break;
      default: out += c;
    }
  }
  return out;
}

// Right-to-left scripts (the blocks whose code points default to bidi class
// R or AL, and the Arabic digits of class AN). Used only to decide whether a
// domain is a bidi domain name.
bool is_right_to_left(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

bool starts_with_xn(std::u32string_view label) {
  return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N') &&
         label[2] == '-' && label[3] == '-';
}

bool has_bad_hyphens(std::u32string_view label) {
  if (label.empty()) return false;
  return label.front() == '-' || label.back() == '-' || (label.size() >= 4 && label[2] == '-' && label[3] == '-');
}

bool is_ldh(char32_t c) { return detail::is_ascii_alphanumeric(c) || c == '-'; }

// UseSTD3ASCIIRules, checked on the result: libidn2's own flag drops the
// characters it refuses instead of failing. Mapping to ASCII other than
// letters, digits and '-' is refused, and so are the three characters valid
// only without the rules.
bool follows_std3_rules(std::string_view ascii_domain) {
  for (char c : ascii_domain)
    if (!is_ldh(static_cast<unsigned char>(c)) && c != '.') return false;
  std::size_t start = 0;
  while (start <= ascii_domain.size()) {
    const std::size_t end = std::min(ascii_domain.find('.', start), ascii_domain.size());
    const std::string_view label = ascii_domain.substr(start, end - start);
    const auto decoded = label.starts_with("xn--") ? detail::punycode_decode(label.substr(4)) : std::nullopt;
    if (decoded)
      for (char32_t c : *decoded)
        if (c == 0x2260 || c == 0x226E || c == 0x226F) return false;
    start = end + 1;
  }
  return true;
}

// libidn2 errors from IDNA2008 rules that UTS #46 does not apply (hyphens and
// lengths only when not strict, where UTS #46 skips those checks too).
bool is_idna2008_only(int rc, bool strict) {
  switch (rc) {
    case IDN2_DISALLOWED:
    case IDN2_CONTEXTO:
    case IDN2_CONTEXTO_NO_RULE:
    case IDN2_UNASSIGNED:
      return true;
    case IDN2_2HYPHEN:
    case IDN2_HYPHEN_STARTEND:
    case IDN2_TOO_BIG_LABEL:
    case IDN2_TOO_BIG_DOMAIN:
    case IDN2_PUNYCODE_BIG_OUTPUT:
      return !strict;
    default:
      return false;
  }
}

class DomainToAscii {
 public:
  DomainToAscii(bool strict, bool bidi_domain) : strict_(strict), bidi_domain_(bidi_domain) {}

  std::optional<std::string> label(std::u32string_view label) const {
    if (!is_ascii(label)) {
      if (label.size() > kMaxPunycodeLabel) return std::nullopt;
      return unicode_label(label);
    }
    std::string lower = narrow_lowercase(label);
    if (starts_with_xn(label)) {
      if (!is_valid_a_label(lower)) return std::nullopt;
    } else if (strict_ && has_bad_hyphens(label)) {
      return std::nullopt;
    }
    return lower;
  }

 private:
  // UTS #46 decodes an A-label and requires the result to be a valid U-label,
  // which is the case when mapping it again gives back the same A-label.
  bool is_valid_a_label(const std::string& lower) const {
    if (lower.size() > 4 * kMaxPunycodeLabel) return false;
    const auto decoded = detail::punycode_decode(std::string_view(lower).substr(4));
    if (!decoded || decoded->empty() || is_ascii(*decoded)) return false;
    const auto again = unicode_label(*decoded);
    return again && *again == lower;
  }

  std::optional<std::string> unicode_label(std::u32string_view label) const {
    const Idn2Label result = idn2_label(label, IDN2_NONTRANSITIONAL);
    if (result.rc == IDN2_OK) {
      if (result.ascii.find('.') != std::string::npos) return std::nullopt;
      return result.ascii;
    }
    if (!is_idna2008_only(result.rc, strict_)) return std::nullopt;
    return unicode_label_in_pieces(label);
  }

  // Maps the label piece by piece: every ASCII character apart, each
  // non-ASCII run together with the ASCII character before it (which it may
  // combine with), and ß and ς alone, since only non-transitional processing
  // keeps them and that is the mode with the IDNA2008 rules. libidn2 judges
  // each piece by the UTS #46 mapping table alone; the label-wide rules are
  // checked here. Bidi and joiner rules need Unicode properties libidn2 does
  // not expose, so labels they would apply to are refused.
  std::optional<std::string> unicode_label_in_pieces(std::u32string_view label) const {
    if (bidi_domain_) return std::nullopt;
    if (label.find(kZeroWidthJoiner) != std::u32string_view::npos ||
        label.find(kZeroWidthNonJoiner) != std::u32string_view::npos)
      return std::nullopt;

    std::u32string mapped;
    std::size_t i = 0;
    while (i < label.size()) {
      const char32_t c = label[i];
      if (c == 0xDF || c == 0x3C2 || c == '-') {
        mapped += c;
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < label.size() && label[end] >= 0x80 && label[end] != 0xDF && label[end] != 0x3C2) ++end;
      const auto piece = map_piece(label.substr(i, end - i));
      if (!piece) return std::nullopt;
      mapped += *piece;
      i = end;
    }

    if (mapped.empty()) return std::string();
    if (idn2_label(mapped.substr(0, 1), IDN2_NONTRANSITIONAL).rc == IDN2_LEADING_COMBINING) return std::nullopt;
    if (strict_ && has_bad_hyphens(mapped)) return std::nullopt;
    if (is_ascii(mapped)) return narrow_lowercase(mapped);
    const auto encoded = detail::punycode_encode(mapped);
    if (!encoded) return std::nullopt;
    return "xn--" + *encoded;
  }

  std::optional<std::u32string> map_piece(std::u32string_view piece) const {
    if (is_ascii(piece)) {
      std::u32string lower(piece);
      for (char32_t& c : lower)
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      return lower;
    }
    const Idn2Label result = idn2_label(piece, IDN2_TRANSITIONAL);
    if (result.rc != IDN2_OK || result.ascii.find('.') != std::string::npos) return std::nullopt;
    if (result.ascii.rfind("xn--", 0) != 0) return std::u32string(result.ascii.begin(), result.ascii.end());
    return detail::punycode_decode(std::string_view(result.ascii).substr(4));
  }

  bool strict_;
  bool bidi_domain_;
};

std::vector<std::u32string> split_labels(std::u32string_view domain) {
  std::vector<std::u32string> labels(1);
  for (char32_t c : domain) {
    if (is_label_separator(c))
      labels.emplace_back();
    else
      labels.back() += c;
  }
  return labels;
}

bool is_bidi_domain(const std::vector<std::u32string>& labels) {
  for (const auto& label : labels) {
    std::u32string_view text = label;
    std::optional<std::u32string> decoded;
    if (is_ascii(text) && starts_with_xn(text) && text.size() <= 4 * kMaxPunycodeLabel) {
      decoded = detail::punycode_decode(narrow_lowercase(text.substr(4)));
      if (!decoded) continue;
      text = *decoded;
    }
    for (char32_t c : text)
      if (is_right_to_left(c)) return true;
  }
  return false;
}

// VerifyDnsLength: 1 to 253 octets without the root label's dot, labels of 1 to 63.
bool has_dns_length(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  if (domain.empty() || domain.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = domain.find('.', start);
    const std::size_t length = (dot == std::string_view::npos ? domain.size() : dot) - start;
    if (length == 0 || length > 63) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  namespace errors = detail::errors;
  const std::string text = detail::sanitize_utf8(domain);

  // Mapping keeps every ASCII character but upper case letters, and only '<',
  // '=' and '>' combine with what follows them (into U+226E, U+2260, U+226F),
  // so any other ASCII character the result may not hold decides the outcome
  // already. Checking here also keeps control characters, which libidn2
  // drops silently, and NUL away from libidn2.
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (be_strict && byte < 0x80 && !is_ldh(byte) && c != '.' && c != '<' && c != '=' && c != '>')
      return fail(errors::kIdna);
    if (!be_strict && detail::is_forbidden_domain_code_point(byte) && c != '<' && c != '>')
      return fail(errors::kInvalidDomainCharacter);
  }

  std::string result;
  if (!be_strict && is_ascii(text)) {
    result = detail::ascii_lowercase(text);
  } else {
    const auto labels = split_labels(apply_newer_mappings(detail::decode_utf8(text)));
    const DomainToAscii convert(be_strict, is_bidi_domain(labels));
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const auto label = convert.label(labels[i]);
      if (!label) return fail(errors::kIdna);
      if (i > 0) result += '.';
      result += *label;
    }
  }

  if (be_strict) {
    if (!has_dns_length(result) || !follows_std3_rules(result)) return fail(errors::kIdna);
    return result;
  }
  if (result.empty()) return fail(errors::kIdna);
  for (char c : result)
    if (detail::is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return fail(errors::kInvalidDomainCharacter);
  return result;
}

}  // namespace whatwg
