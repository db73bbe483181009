/*
 * Reads a public key and a package signature, each given as the Base64 text of its file, and
 * checks the package with libsodium's Ed25519 verification. It then matches the version named in
 * the signed trusted comment against the announced one. verify_package runs these steps in order:
 * read the key, read the signature, verify the package and comment, then compare versions. The
 * first failure returns its error. A signature that names no version passes unless
 * require_signed_version is set.
 */
#include "shell/components/updater/package_signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <utf8/utf8.hpp>

#include "shell/components/updater/base64.hpp"

namespace shell::updater {
namespace {

constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::string_view version_prefix = "version:";
// A decoded line holds 2 algorithm bytes, then 8 key id bytes, then the key or signature, which
// therefore starts at offset 10.
constexpr size_t public_key_line_bytes = 2 + 8 + 32;
constexpr size_t signature_line_bytes = 2 + 8 + 64;
constexpr size_t global_signature_bytes = 64;

std::string undecodable_error(std::string_view base64_text) {
  return "The signature " + std::string(base64_text) +
         " could not be decoded, please check if it is a valid base64 string. The signature must be the contents of "
         "the `.sig` file that the packaging tool generated, given as a string, not a path to that file.";
}

// The file's text: Base64 decoded, then read as UTF-8.
Result<std::string> decode_file_text(std::string_view base64_text) {
  // A Base64 error passes through unchanged. Only text that decodes but is not UTF-8 gets
  // undecodable_error.
  auto bytes = decode_base64(base64_text);
  if (!bytes) return Err{bytes.error()};
  if (!utf8::is_valid(*bytes)) return fail(undecodable_error(base64_text));
  return std::move(*bytes);
}

// Lines end with a line feed, optionally preceded by a carriage return.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // For example, "a\r\nb\n" gives "a" and "b". A final line feed adds no empty line, and empty
  // text gives no lines.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A Base64 line of exactly `size` bytes.
std::optional<std::string> line_bytes(std::string_view line, size_t size) {
  auto bytes = decode_base64(line);
  // Any other decoded length gives nullopt, which keeps the fixed offsets that take reads within
  // the bytes.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

template <size_t N>
std::array<uint8_t, N> take(std::string_view bytes, size_t offset) {
  std::array<uint8_t, N> out;
  std::memcpy(out.data(), bytes.data() + offset, N);
  return out;
}

const unsigned char* bytes_of(std::string_view data) { return reinterpret_cast<const unsigned char*>(data.data()); }

std::string_view drop_leading_vs(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

}  // namespace

Result<PublicKey> read_public_key(std::string_view base64_text) {
  auto text = decode_file_text(base64_text);
  if (!text) return Err{text.error()};
  const auto lines = split_lines(*text);
  if (lines.size() < 2) return fail(invalid_minisign_error);
  auto bytes = line_bytes(lines[1], public_key_line_bytes);
  // The first line is skipped whatever it says. The key accepts "Ed" or "ED" as its algorithm
  // bytes.
  if (!bytes || (*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) return fail(invalid_minisign_error);
  return PublicKey{.key_id = take<8>(*bytes, 2), .key = take<32>(*bytes, 10)};
}

Result<PackageSignature> read_package_signature(std::string_view base64_text) {
  auto text = decode_file_text(base64_text);
  if (!text) return Err{text.error()};
  const auto lines = split_lines(*text);
  if (lines.size() < 4) return fail(invalid_minisign_error);
  auto bytes = line_bytes(lines[1], signature_line_bytes);
  if (!bytes || !lines[2].starts_with(trusted_prefix)) return fail(invalid_minisign_error);
  auto global = line_bytes(lines[3], global_signature_bytes);
  if (!global) return fail(invalid_minisign_error);
  const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  // "ED" marks a package that was hashed before signing, and "Ed" one signed directly. Any other
  // pair is reported as unsupported, not invalid.
  if (algorithm != "Ed" && algorithm != "ED") return fail(unsupported_algorithm_error);
  return PackageSignature{.prehashed = algorithm == "ED",
                          .key_id = take<8>(*bytes, 2),
                          .signature = take<64>(*bytes, 10),
                          .trusted_comment = std::string(lines[2].substr(trusted_prefix.size())),
                          .global_signature = take<64>(*global, 0)};
}

Result<void> verify_signature(const PublicKey& key, const PackageSignature& signature, std::string_view data) {
  static const bool ready = sodium_init() >= 0;
  if (!ready) return fail("The signature verification failed");
  if (key.key_id != signature.key_id) return fail("The signature was created with a different key than the one provided");

  int verified = -1;
  if (signature.prehashed) {
    // A prehashed signature covers the package's 64-byte unkeyed BLAKE2b hash, not the package
    // bytes.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    static_assert(sizeof hash == 64);
    crypto_generichash(hash, sizeof hash, bytes_of(data), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature.signature.data(), bytes_of(data), data.size(), key.key.data());
  }
  if (verified != 0) return fail("The signature verification failed");

  // The global signature covers the package signature followed by the trusted comment. So the
  // comment, and the version it names, count only when they are signed with the same key.
  std::string global_message(signature.signature.begin(), signature.signature.end());
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(), bytes_of(global_message), global_message.size(),
                                  key.key.data()) != 0)
    return fail("The signature verification failed");
  return {};
}

// The trusted comment is split on tabs, and the first field starting with "version:" wins. For
// example, "file:app\tversion:1.2.0" gives "1.2.0".
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  while (true) {
    const size_t tab = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, tab);
    if (field.starts_with(version_prefix)) return std::string(field.substr(version_prefix.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

// Leading 'v's are dropped before parsing, so "v1.2.0" matches "1.2.0", and all five parts, build
// included, must agree. If either side does not parse, the two texts must be identical.
bool same_version(std::string_view signed_text, std::string_view announced) {
  auto a = semver::parse(drop_leading_vs(signed_text));
  auto b = semver::parse(drop_leading_vs(announced));
  if (!a || !b) return signed_text == announced;
  return a->major == b->major && a->minor == b->minor && a->patch == b->patch && a->pre == b->pre && a->build == b->build;
}

Result<void> verify_package(std::string_view package, std::string_view pubkey, std::string_view signature,
                            const semver::Version& announced, bool require_signed_version) {
  auto key = read_public_key(pubkey);
  if (!key) return Err{key.error()};
  auto sig = read_package_signature(signature);
  if (!sig) return Err{sig.error()};
  if (auto verified = verify_signature(*key, *sig, package); !verified) return verified;

  const std::string announced_text = announced.to_string();
  const auto version = signed_version(sig->trusted_comment);
  if (!version) {
    if (require_signed_version)
      return fail(
          "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
          "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
    // A verified signature that names no version is accepted when require_signed_version is off.
    return {};
  }
  if (!same_version(*version, announced_text))
    return fail("The update was signed for version " + *version + " but the update endpoint announced version " +
                announced_text +
                ". The endpoint response may have been tampered with to force installing a different release.");
  return {};
}

}  // namespace shell::updater
