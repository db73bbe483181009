/*
 * Converts one label's code points to and from Punycode, using 32-bit unsigned arithmetic
 * throughout. Both directions share threshold, which picks each digit's cutoff from the running
 * bias, and adapt, which recomputes the bias after each code point. The encoder emits code points
 * in increasing order, and the decoder inserts each one at the position it decodes. Any step that
 * could pass 32 bits is checked first and returns nullopt.
 */
#include "punycode.hpp"

#include <cstdint>
#include <limits>

namespace whatwg::detail {
namespace {

// These are the parameter values RFC 3492 fixes for Punycode.
constexpr uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
constexpr uint32_t kInitialBias = 72, kInitialN = 128;
constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

uint32_t adapt(uint32_t delta, uint32_t points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

uint32_t threshold(uint32_t k, uint32_t bias) {
  if (k <= bias) return kTmin;
  if (k >= bias + kTmax) return kTmax;
  return k - bias;
}

// Digits 0-25 map to 'a'-'z' and 26-35 map to '0'-'9', so 27 becomes '1'.
char digit_char(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::optional<uint32_t> digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 26);
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
  return std::nullopt;
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view input) {
  if (input.size() >= kMax) return std::nullopt;
  std::string out;
  for (char32_t c : input)
    if (c < 0x80) out += static_cast<char>(c);
  const auto basic = static_cast<uint32_t>(out.size());
  const auto length = static_cast<uint32_t>(input.size());
  // The '-' delimiter is written only when basic code points exist. An all-non-ASCII label has no
  // basic part and no '-'.
  if (basic > 0) out += '-';

  uint32_t n = kInitialN, delta = 0, bias = kInitialBias, handled = basic;
  while (handled < length) {
    uint32_t m = kMax;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    // This checks for overflow before the multiply, because delta grows by the gap to the next
    // code point times the count handled so far.
    if ((m - n) > (kMax - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      // If the increment wraps delta to zero, the encoder reports overflow rather than emitting a
      // wrong value.
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        const uint32_t t = threshold(k, bias);
        if (q < t) break;
        out += digit_char(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit_char(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string out;
  // The last '-' separates the basic part from the digits. A '-' at index 0 leaves in at 0, so
  // decoding meets '-' as a digit and fails.
  const std::size_t delimiter = input.rfind('-');
  std::size_t in = 0;
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (std::size_t j = 0; j < delimiter; ++j) {
      if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
      out += static_cast<char32_t>(input[j]);
    }
    in = delimiter + 1;
  }

  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (in < input.size()) {
    const uint32_t old_i = i;
    uint32_t w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const auto digit = digit_value(input[in++]);
      if (!digit || *digit > (kMax - i) / w) return std::nullopt;
      i += *digit * w;
      const uint32_t t = threshold(k, bias);
      if (*digit < t) break;
      if (w > kMax / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto points = static_cast<uint32_t>(out.size() + 1);
    // first_time is true while i had not yet advanced before this code point, which matches how
    // the encoder called adapt.
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > kMax - n) return std::nullopt;
    // The decoded value wraps around the output length plus one. The number of full wraps advances
    // n, and the remainder is the insertion index.
    n += i / points;
    i %= points;
    // Values beyond U+10FFFF and surrogates are rejected, so the output holds only scalar values.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

}  // namespace whatwg::detail
