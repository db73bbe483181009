// Domain to ASCII: UTS #46 ToASCII on ICU's implementation, the one browsers use, with the URL
// Standard's options: non-transitional processing, CheckBidi and CheckJoiners; CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength only when strict.
#include <unicode/uidna.h>
#include <unicode/uvernum.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "code_points.hpp"
#include "errors.hpp"
#include "utf8/utf8.hpp"
#include "whatwg/url.hpp"

namespace whatwg {
namespace {

using detail::is_ascii;

struct UidnaClose {
  void operator()(UIDNA* idna) const noexcept { uidna_close(idna); }
};
using Uidna = std::unique_ptr<UIDNA, UidnaClose>;

Uidna open_uts46(bool strict) {
  uint32_t options = UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI |
                     UIDNA_CHECK_CONTEXTJ;
  if (strict) options |= UIDNA_USE_STD3_RULES;
  UErrorCode status = U_ZERO_ERROR;
  Uidna idna(uidna_openUTS46(options, &status));
  if (U_FAILURE(status)) idna.reset();
  return idna;
}

// ICU's converters are immutable and may be used from any thread at once.
const UIDNA* uts46(bool strict) {
  static const Uidna lenient = open_uts46(false);
  static const Uidna strict_one = open_uts46(true);
  return strict ? strict_one.get() : lenient.get();
}

// What ICU reports for the checks that only strict processing makes: hyphen placement
// (CheckHyphens) and lengths (VerifyDnsLength, which also refuses empty labels).
constexpr uint32_t kStrictOnlyErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The changes of the IDNA mapping table for Unicode 15.1, which ICU 72 (Unicode 15.0) lacks and
// the URL Standard's test data already follows. Applied before ICU sees the domain; drop them
// with an ICU of Unicode 15.1 (ICU 74) or later.
std::u32string apply_newer_mappings(std::u32string_view domain) {
  std::u32string out;
  out.reserve(domain.size());
  for (char32_t c : domain) {
    switch (c) {
#if U_ICU_VERSION_MAJOR_NUM < 74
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
#endif
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> uts46_to_ascii(const std::string& domain, bool strict) {
  const UIDNA* idna = uts46(strict);
  if (!idna) return std::nullopt;
  // ICU needs a length that fits an int32_t.
  if (domain.size() > std::size_t(INT32_MAX / 4)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()), out.data(),
                                                  int32_t(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(std::size_t(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    uint32_t errors = info.errors;
    if (!strict) errors &= ~kStrictOnlyErrors;
    if (errors != 0) return std::nullopt;
    out.resize(std::size_t(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  namespace errors = detail::errors;
  const std::string text = utf8::lossy(domain);

  // Mapping keeps every ASCII character but upper case letters, and only '<', '=' and '>' combine
  // with what follows them (into U+226E, U+2260, U+226F), so any other ASCII character the result
  // may not hold decides the outcome already.
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (be_strict && byte < 0x80 && !detail::is_ascii_alphanumeric(byte) && c != '-' && c != '.' && c != '<' &&
        c != '=' && c != '>')
      return fail(errors::kIdna);
    if (!be_strict && detail::is_forbidden_domain_code_point(byte) && c != '<' && c != '>')
      return fail(errors::kInvalidDomainCharacter);
  }

  std::string result;
  if (!be_strict && is_ascii(text)) {
    // Browsers do not validate the "xn--" labels of an ASCII domain either.
    result = detail::ascii_lowercase(text);
  } else {
    auto ascii = uts46_to_ascii(utf8::encode(apply_newer_mappings(utf8::decode(text))), be_strict);
    if (!ascii) return fail(errors::kIdna);
    result = std::move(*ascii);
  }

  if (result.empty()) return fail(errors::kIdna);
  if (!be_strict)
    for (char c : result)
      if (detail::is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
        return fail(errors::kInvalidDomainCharacter);
  return result;
}

}  // namespace whatwg
