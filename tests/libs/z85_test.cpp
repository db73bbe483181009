/*
 * Checks the z85 codec: each four bytes encode to five characters from an 85-character alphabet,
 * and decode reverses it. Round trips, the empty input and fixed random keys must survive
 * unchanged. Byte counts not divisible by four, text lengths not divisible by five, characters
 * outside the alphabet, and groups above 2^32-1 must each fail with their specific message.
 */
#include "z85/z85.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The 85 characters in digit order, value 0 first. It is used to check that encoded text never
// leaves the alphabet.
const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

TEST(Z85, PublishedVector) {
  const Bytes bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  auto text = z85::encode(bytes);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "HelloWorld");
  auto back = z85::decode("HelloWorld");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, bytes);
}

TEST(Z85, GroupBoundsAndEmptyInput) {
  struct Case {
    Bytes bytes;
    std::string text;
  };
  // Each group is a big-endian 32-bit number written in base 85, most significant digit first.
  // Bytes 0,0,0,85 are the value 85 = 1×85 + 0, hence "00010". "%nSc0" is the largest value,
  // 0xFFFFFFFF.
  const Case cases[] = {
      {{}, ""},
      {{0, 0, 0, 0}, "00000"},
      {{0, 0, 0, 1}, "00001"},
      {{0, 0, 0, 85}, "00010"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},
      {{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "00000%nSc0"},
  };
  for (const auto& c : cases) {
    auto text = z85::encode(c.bytes);
    ASSERT_TRUE(text.ok()) << c.text << ": " << text.error();
    EXPECT_EQ(*text, c.text);
    auto bytes = z85::decode(c.text);
    ASSERT_TRUE(bytes.ok()) << c.text << ": " << bytes.error();
    EXPECT_EQ(*bytes, c.bytes) << c.text;
  }
}

// The alphabet in order is 17 groups that all fit in 32 bits, so it decodes
// and encodes back to itself: every character maps both ways.
TEST(Z85, WholeAlphabetRoundTrips) {
  auto bytes = z85::decode(alphabet);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  // 85 characters make 17 groups of five, which decode to 17 × 4 = 68 bytes.
  EXPECT_EQ(bytes->size(), 68u);
  auto text = z85::encode(*bytes);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, alphabet);
}

TEST(Z85, RandomKeysRoundTripAs20Characters) {
  std::mt19937 rng(85);  // fixed seed: a failure reproduces
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 200; ++round) {
    Bytes key(16);
    for (auto& b : key) b = static_cast<uint8_t>(byte(rng));
    auto text = z85::encode(key);
    ASSERT_TRUE(text.ok()) << text.error();
    // 16 bytes are four groups, which makes 20 characters.
    ASSERT_EQ(text->size(), 20u);
    EXPECT_EQ(text->find_first_not_of(alphabet), std::string::npos) << *text;
    auto back = z85::decode(*text);
    ASSERT_TRUE(back.ok()) << *text << ": " << back.error();
    EXPECT_EQ(*back, key) << *text;
  }
}

TEST(Z85, EncodeRejectsLengthsThatAreNotMultiplesOf4) {
  for (size_t n : {1u, 2u, 3u, 5u, 17u}) {
    auto text = z85::encode(Bytes(n, 0x41));
    ASSERT_FALSE(text.ok()) << n << " bytes encoded as " << *text;
    EXPECT_NE(text.error().find("multiple of 4"), std::string::npos) << text.error();
  }
}

TEST(Z85, DecodeRejectsMalformedText) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Length is checked before content, so "HelloWorld!" fails on length alone. Offsets count bytes,
  // so NUL and the first byte of a two-byte character are both reported at 3. "%nSc1" is one above
  // the largest value. "#####", five of the highest digit, is 85^5 - 1 = 4,437,053,124, which is
  // also too large.
  const Case cases[] = {
      {"Hell", "z85: cannot decode 4 characters, the length must be a multiple of 5"},
      {"HelloWorld!", "z85: cannot decode 11 characters, the length must be a multiple of 5"},
      {"Hello Worl", "z85: invalid character at offset 5"},
      {"Hello\"orld", "z85: invalid character at offset 5"},
      {"HelloWor~d", "z85: invalid character at offset 8"},
      {"HelloWorl,", "z85: invalid character at offset 9"},
      {"Hel_o", "z85: invalid character at offset 3"},
      {std::string("Hel\0o", 5), "z85: invalid character at offset 3"},
      {"Hel\xc3\xa9", "z85: invalid character at offset 3"},
      {"%nSc1", "z85: group at offset 0 exceeds 2^32-1"},
      {"00000#####", "z85: group at offset 5 exceeds 2^32-1"},
  };
  for (const auto& c : cases) {
    auto bytes = z85::decode(c.text);
    ASSERT_FALSE(bytes.ok()) << c.text << " decoded";
    EXPECT_EQ(bytes.error(), c.error) << c.text;
  }
}

}  // namespace
