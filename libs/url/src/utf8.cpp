/*
 * Decodes UTF-8 the way the Encoding Standard's byte-at-a-time decoder does, and writes code
 * points back out as UTF-8. The single decoder template hands each decoded code point to a
 * callback: sanitize_utf8 re-encodes it into a string, and decode_utf8 collects it. The decoder
 * keeps all of its state inside one call: the partial code point, the bytes needed and seen, and
 * the allowed range for the next continuation byte. A broken sequence emits one U+FFFD, and the
 * offending byte is then read again as a fresh lead.
 */
#include "utf8.hpp"

#include "code_points.hpp"

namespace whatwg::detail {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The Encoding Standard's UTF-8 decoder; calls `emit` once per code point.
template <class Emit>
void decode(std::string_view bytes, Emit emit) {
  char32_t code_point = 0;
  int needed = 0, seen = 0;
  // Bounds for the next continuation byte. They are narrowed only for the second byte after E0,
  // ED, F0 or F4, and they go back to 80–BF once a continuation is accepted or a sequence breaks.
  unsigned char lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (byte <= 0x7F) {
        emit(char32_t{byte});
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // E0 80 80 would be an overlong form of U+0000, so after E0 the second byte must be at
        // least A0.
        if (byte == 0xE0) lower = 0xA0;
        // ED A0 80 would encode the surrogate U+D800, so after ED the second byte must be at most
        // 9F.
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = byte & 0x07;
      } else {
        emit(kReplacement);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The sequence broke off; this byte starts afresh.
      code_point = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      emit(kReplacement);
      // Together with the loop's ++i, this reads the same byte again as a lead. For example, E2 41
      // emits U+FFFD and then 'A'.
      --i;
      continue;
    }
    // Only the second byte has narrowed bounds; any later continuation accepts the full 80–BF
    // range.
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen == needed) {
      emit(code_point);
      code_point = 0;
      needed = seen = 0;
    }
  }
  // A sequence cut off by the end of input yields one U+FFFD, however many of its bytes were
  // present.
  if (needed != 0) emit(kReplacement);
}


}  // namespace

// Expects a Unicode scalar value in c. The branch is chosen by magnitude: under 0x80 one byte,
// under 0x800 two, under 0x10000 three, otherwise four.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  // One byte per code point is a lower bound; longer code points let the string grow past it.
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

std::string sanitize_utf8(std::string_view bytes) {
  // When is_ascii accepts the input, the bytes are returned as they are without being decoded.
  if (is_ascii(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  decode(bytes, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  decode(text, [&](char32_t c) { out += c; });
  return out;
}

}  // namespace whatwg::detail
