// Minisign verification of update packages: an honest signature verifies, and a tampered one does
// not. A key made at start-up signs a payload chosen by the input, in the minisign file format;
// then the input may change one byte of the payload, of the signature file (its text or its
// Base64) or of the public-key file. Whatever the reader then reads as the same key and the same
// signed contents must verify; everything else must not. Inputs that are a whole signature file
// are read against the test data's key and payload: only a signature made with that key's private
// half verifies, so whatever verifies must be one of the test data's own.
#include <sodium.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <shell/components/updater/package_signature.hpp>
#include <utf8/utf8.hpp>

#include "build_paths.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace shell::updater;

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SigningKey {
  std::array<unsigned char, 8> key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key;
  std::string public_key_file;  // the text of the minisign public-key file

  SigningKey() {
    FUZZ_CHECK(sodium_init() >= 0);
    crypto_sign_keypair(public_key.data(), secret_key.data());
    randombytes_buf(key_id.data(), key_id.size());
    std::string line = "Ed";
    line.append(key_id.begin(), key_id.end());
    line.append(public_key.begin(), public_key.end());
    public_key_file = "untrusted comment: minisign public key\n" + base64(line) + "\n";
  }

  std::string sign(std::string_view message) const {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), secret_key.data());
    return signature;
  }

  // A signature file as the minisign tool writes it.
  std::string signature_file(std::string_view payload, bool prehashed, std::string_view untrusted_comment,
                             std::string_view trusted_comment, std::string_view line_end) const {
    std::string signature;
    if (prehashed) {
      std::string hash(crypto_generichash_BYTES_MAX, '\0');
      crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                         reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), nullptr, 0);
      signature = sign(hash);
    } else {
      signature = sign(payload);
    }
    std::string line = prehashed ? "ED" : "Ed";
    line.append(key_id.begin(), key_id.end());
    line += signature;
    const std::string global = sign(signature + std::string(trusted_comment));
    std::string file = "untrusted comment: " + std::string(untrusted_comment);
    file += line_end;
    file += base64(line);
    file += line_end;
    file += "trusted comment: " + std::string(trusted_comment);
    file += line_end;
    file += base64(global);
    file += line_end;
    return file;
  }
};

// A comment the file format can hold: UTF-8 within one line.
std::string one_line(std::string_view bytes) {
  std::string text = utf8::lossy(bytes);
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

bool same(const PublicKey& a, const PublicKey& b) { return a.key_id == b.key_id && a.key == b.key; }

bool same(const PackageSignature& a, const PackageSignature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

void change_one_byte(std::string& text, FuzzedDataProvider& input) {
  if (text.empty()) return;
  const size_t at = input.ConsumeIntegralInRange<size_t>(0, text.size() - 1);
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: text[at] = static_cast<char>(text[at] ^ input.ConsumeIntegralInRange<uint8_t>(1, 255)); break;
    case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(input.ConsumeIntegral<uint8_t>())); break;
    default: text.erase(at, 1); break;
  }
}

enum class Tamper { Nothing, Payload, SignatureText, SignatureBase64, KeyText, kMaxValue = KeyText };

// The signed-version rule never lets through what the signature check refused, and never refuses
// an honest package whose signed version is the announced one.
void check_whole_procedure(std::string_view payload, const std::string& key_b64, const std::string& signature_b64,
                           bool verified, const PackageSignature* signature) {
  const semver::Version other = *semver::parse("0.1.2");
  if (verify_package(payload, key_b64, signature_b64, other, false)) FUZZ_CHECK(verified);
  if (!verified || !signature) return;
  const auto version = signed_version(signature->trusted_comment);
  if (!version) {
    FUZZ_CHECK(verify_package(payload, key_b64, signature_b64, other, false).ok());
    FUZZ_CHECK(!verify_package(payload, key_b64, signature_b64, other, true).ok());
    return;
  }
  std::string_view text = *version;
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (auto announced = semver::parse(text)) FUZZ_CHECK(verify_package(payload, key_b64, signature_b64, *announced, true).ok());
}

void signed_by_fresh_key(FuzzedDataProvider& input) {
  static const SigningKey key;
  const bool prehashed = input.ConsumeBool();
  const std::string line_end = input.ConsumeBool() ? "\r\n" : "\n";
  const std::string untrusted = one_line(input.ConsumeRandomLengthString(64));
  const std::string trusted = one_line(input.ConsumeRandomLengthString(256));
  const auto tamper = input.ConsumeEnum<Tamper>();
  const uint64_t tamper_seed = input.ConsumeIntegral<uint64_t>();
  const std::string honest_payload = input.ConsumeRemainingBytesAsString();

  const std::string honest_file = key.signature_file(honest_payload, prehashed, untrusted, trusted, line_end);
  const std::string honest_key_b64 = base64(key.public_key_file);
  const std::string honest_signature_b64 = base64(honest_file);
  auto honest_key = read_public_key(honest_key_b64);
  auto honest_signature = read_package_signature(honest_signature_b64);
  FUZZ_CHECK(honest_key.ok() && honest_signature.ok());
  FUZZ_CHECK(honest_signature->prehashed == prehashed && honest_signature->trusted_comment == trusted);
  FUZZ_CHECK(verify_signature(*honest_key, *honest_signature, honest_payload).ok());
  check_whole_procedure(honest_payload, honest_key_b64, honest_signature_b64, true, &*honest_signature);

  // One change, drawn from the seed so that the payload may take the rest of the input.
  const auto seed_bytes = std::string(reinterpret_cast<const char*>(&tamper_seed), sizeof tamper_seed);
  FuzzedDataProvider change(reinterpret_cast<const uint8_t*>(seed_bytes.data()), seed_bytes.size());
  std::string payload = honest_payload, key_file = key.public_key_file, signature_file = honest_file;
  std::string signature_b64 = honest_signature_b64;
  switch (tamper) {
    case Tamper::Nothing: break;
    case Tamper::Payload:
      if (payload.empty()) payload = "x";
      else change_one_byte(payload, change);
      break;
    case Tamper::SignatureText: change_one_byte(signature_file, change); break;
    case Tamper::SignatureBase64: change_one_byte(signature_b64, change); break;
    case Tamper::KeyText: change_one_byte(key_file, change); break;
  }
  if (tamper != Tamper::SignatureBase64) signature_b64 = base64(signature_file);
  const std::string key_b64 = base64(key_file);

  auto read_key = read_public_key(key_b64);
  auto read_signature = read_package_signature(signature_b64);
  bool verified = false;
  if (read_key && read_signature) {
    verified = verify_signature(*read_key, *read_signature, payload).ok();
    const bool untouched =
        payload == honest_payload && same(*read_key, *honest_key) && same(*read_signature, *honest_signature);
    FUZZ_CHECK(verified == untouched);
  }
  check_whole_procedure(payload, key_b64, signature_b64, verified, read_signature ? &*read_signature : nullptr);
}

struct TestData {
  std::string key_b64;
  std::string payload;
  std::vector<PackageSignature> honest;  // the signatures the test data's key made over the payload
};

const TestData& test_data() {
  static const TestData data = [] {
    const std::string dir = build_paths::testdata_dir() / "minisign";
    TestData d{.key_b64 = base64(read_file(dir + "/keyA.pub")), .payload = read_file(dir + "/payload.AppImage.tar.gz")};
    for (const char* name : {"A.prehashed.version-0.1.2.minisig", "A.legacy.version-0.1.2.minisig",
                             "A.prehashed.no-version.minisig", "A.prehashed.version-v0.1.2-rc.1+b.5.minisig",
                             "A.prehashed.version-not-semver.minisig"}) {
      auto signature = read_package_signature(base64(read_file(dir + "/" + name)));
      FUZZ_CHECK(signature.ok());
      d.honest.push_back(*signature);
    }
    FUZZ_CHECK(read_public_key(d.key_b64).ok() && !d.payload.empty());
    return d;
  }();
  return data;
}

void whole_signature_file(std::string_view file) {
  const TestData& data = test_data();
  const std::string signature_b64 = base64(file);
  auto key = read_public_key(data.key_b64);
  auto signature = read_package_signature(signature_b64);
  (void)read_package_signature(file);
  (void)read_public_key(file);
  (void)read_public_key(signature_b64);
  if (!signature) return;
  const bool verified = verify_signature(*key, *signature, data.payload).ok();
  if (verified) {
    bool known = false;
    for (const auto& honest : data.honest) known = known || same(honest, *signature);
    FUZZ_CHECK(known);
  }
  check_whole_procedure(data.payload, data.key_b64, signature_b64, verified, &*signature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A signature file as it stands (the test data's seeds), or the recipe of a fresh one.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.starts_with("untrusted comment:")) {
    whole_signature_file(text);
  } else {
    FuzzedDataProvider input(data, size);
    signed_by_fresh_key(input);
  }
  return 0;
}
