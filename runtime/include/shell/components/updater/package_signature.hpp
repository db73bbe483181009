#pragma once
// Minisign signatures over update packages. The verification key and the signature arrive as
// Base64 text of a minisign public-key file and signature file. A signature of the algorithm "Ed"
// covers the package bytes, one of "ED" their BLAKE2b-512 hash; the global signature covers the
// signature bytes followed by the trusted comment, which may name the signed version.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <result.hpp>
#include <semver/version.hpp>

namespace shell::updater {

struct PublicKey {
  std::array<uint8_t, 8> key_id;
  std::array<uint8_t, 32> key;
};

struct PackageSignature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<uint8_t, 8> key_id;
  std::array<uint8_t, 64> signature;
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature;
};

// The error texts of reading either file.
inline constexpr const char* invalid_minisign_error = "Invalid encoding in minisign data";
inline constexpr const char* unsupported_algorithm_error = "This signature algorithm is not supported by this implementation";

// Errors: the Base64 decoder's message, the undecodable-text message, invalid_minisign_error.
Result<PublicKey> read_public_key(std::string_view base64_text);
// Errors: as above, and unsupported_algorithm_error.
Result<PackageSignature> read_package_signature(std::string_view base64_text);

// The key identifiers, the signature over the data and the global signature. Errors: "The
// signature was created with a different key than the one provided", "The signature
// verification failed".
Result<void> verify_signature(const PublicKey& key, const PackageSignature& signature, std::string_view data);

// The rest of the first tab-separated field of the trusted comment that begins with "version:".
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Whether the signed version names the announced one: with leading 'v's dropped, equal in every
// part when both are semantic versions, else the texts as written byte for byte.
bool same_version(std::string_view signed_text, std::string_view announced);

// Everything above, in order, then the signed-version rule.
Result<void> verify_package(std::string_view package, std::string_view pubkey, std::string_view signature,
                            const semver::Version& announced, bool require_signed_version);

}  // namespace shell::updater
