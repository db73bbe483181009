#pragma once
// UTF-8 reading and writing. Ill-formed input is read the one standard way: each maximal
// ill-formed subpart (the longest prefix of a sequence that could still have become well-formed,
// or one byte) stands for one U+FFFD.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utf8 {

// U+FFFD REPLACEMENT CHARACTER, encoded.
inline constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The sequence at the start of non-empty `bytes`: its length, and its code point when it is
// well-formed (no overlong forms, no surrogates, nothing past U+10FFFF). When it is not, `length`
// is that of the maximal ill-formed subpart, at least 1.
struct Sequence {
  std::size_t length = 0;
  std::optional<char32_t> code_point;
};
Sequence next_sequence(std::string_view bytes);

bool is_valid(std::string_view bytes);

// `bytes` appended to `out`, each maximal ill-formed subpart replaced by U+FFFD. Reserves enough
// first that `out` is never reallocated while it grows, so no stray copy of a secret is left
// behind in freed memory.
void append_lossy(std::string& out, std::string_view bytes);
// `bytes` with each maximal ill-formed subpart replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// The code points of `bytes`, each maximal ill-formed subpart read as U+FFFD.
std::u32string decode(std::string_view bytes);

// `code_point` (a Unicode scalar value) encoded onto the end of `out`.
void append(std::string& out, char32_t code_point);
std::string encode(std::u32string_view code_points);

}  // namespace utf8
