// Minisign verification of update packages: Base64 as the key and signature arrive, keys and
// signatures made by the minisign command for each test, the independent vectors, and the rule
// for the signed version.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <shell/components/updater/base64.hpp>
#include <shell/components/updater/package_signature.hpp>

#include "build_paths.hpp"
#include "support/files.hpp"
#include "support/minisign.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace shell::updater;
namespace ts = testsupport;
namespace fs = std::filesystem;

// Reduces a result to "ok" or its error text, so outcomes compare as plain strings against the
// expected messages.
std::string outcome(const Result<void>& result) { return result.ok() ? "ok" : result.error(); }

// Dereferences the parse result, so it takes only texts that parse as versions.
semver::Version version(const char* text) { return *semver::parse(text); }

// The decoder takes the standard alphabet only, demands "=" fill up to a multiple of four, rejects
// whitespace and URL-safe characters, and reports byte offsets, showing non-printable bytes in
// hex.
TEST(Base64, StrictStandardAlphabetWithItsFill) {
  struct Case {
    std::string text;
    std::string expected;  // the bytes, or "error: " and the message
  };
  // The unused low bits of the last character must be zero: R is 17, binary 010001, whose low four
  // bits are not zero where it ends a one-byte group, and F is 5, binary 000101, whose low two
  // bits are not zero before a single fill.
  const std::vector<Case> cases = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"+/+/", "\xfb\xff\xbf"},
      {"TWE", "error: Base64 text of 3 characters lacks its \"=\" fill"},
      {"TQ", "error: Base64 text of 2 characters lacks its \"=\" fill"},
      {"TQ=", "error: invalid Base64 fill at offset 2"},
      {"TWFuTQ===", "error: invalid Base64 character '=' at offset 6"},
      {"T=Fu", "error: invalid Base64 character '=' at offset 1"},
      {"-_8=", "error: invalid Base64 character '-' at offset 0"},
      {"TW Fu", "error: invalid Base64 character ' ' at offset 2"},
      {"TWFu\n", "error: invalid Base64 character 0x0A at offset 4"},
      {"TQ\xc3\xa9", "error: invalid Base64 character 0xC3 at offset 2"},
      {"TR==", "error: invalid last Base64 character at offset 1"},
      {"TWF=", "error: invalid last Base64 character at offset 2"},
      {"TWFuT===", "error: invalid Base64 character '=' at offset 5"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_base64(c.text);
    EXPECT_EQ(decoded.ok() ? decoded.value() : "error: " + decoded.error(), c.expected) << c.text;
  }
}

// signed_version takes the value of the first tab-separated field that begins exactly with
// "version:"; a field with a leading space, or with version: inside another field, does not count,
// and an empty value gives an empty string rather than nothing.
TEST(SignedVersion, TheFirstVersionFieldAgainstTheAnnouncement) {
  EXPECT_EQ(signed_version("timestamp:1\tfile:x\tversion:v0.1.2"), "v0.1.2");
  EXPECT_EQ(signed_version("version:0.1.3\tversion:0.1.2"), "0.1.3");
  EXPECT_EQ(signed_version("version:"), "");
  EXPECT_EQ(signed_version("timestamp:1\tfile:version:0.1.2\t version:0.1.2"), std::nullopt);
  EXPECT_EQ(signed_version(""), std::nullopt);

  struct Case {
    const char* signed_text;
    const char* announced;
    bool same;
  };
  // When both sides parse, leading v's are ignored and the prerelease and build parts must match,
  // build text included, so b.05 and b.5 differ; when either side does not parse, the texts must
  // be identical, so v0.1 and 0.1 differ.
  const std::vector<Case> cases = {
      {"0.1.2", "0.1.2", true},
      {"v0.1.2", "0.1.2", true},
      {"vvv0.1.2", "v0.1.2", true},
      {"0.1.3", "0.1.2", false},
      {"0.1.2-rc.1", "0.1.2", false},
      {"0.1.2+b.5", "0.1.2", false},
      {"v0.1.2-rc.1+b.5", "0.1.2-rc.1+b.5", true},
      {"0.1.2+b.05", "0.1.2+b.5", false},
      // Either side not a version: the texts as written.
      {"nightly-7", "nightly-7", true},
      {"0.1", "0.1", true},
      {"v0.1", "0.1", false},
      {"0.1.2 ", "0.1.2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_version(c.signed_text, c.announced), c.same) << c.signed_text << " / " << c.announced;
}

// The vectors of testdata/minisign/cases.json, with the outcome each lists; a signed version is
// checked against the announcement 0.1.2.
TEST(PackageSignature, IndependentVectors) {
  const fs::path dir = build_paths::testdata_dir() / "minisign";
  const auto cases = nlohmann::json::parse(ts::read_file(dir / "cases.json"))["cases"];
  // The file must list at least 13 vectors, while the count compared at the end includes only
  // those whose data file exists here.
  ASSERT_GE(cases.size(), 13u);
  int checked = 0;
  for (const auto& c : cases) {
    const std::string name = c["signature_file"].get<std::string>() + " / " + c["data_file"].get<std::string>();
    const fs::path data_file = dir / c["data_file"].get<std::string>();
    const std::string pubkey = c["pubkey_b64"], signature = c["signature_b64"];
    // The Base64 fields are the files as given, where this copy has them.
    for (const auto& [field, text] : {std::pair{"pubkey_file", pubkey}, std::pair{"signature_file", signature}})
      if (const fs::path file = dir / c[field].get<std::string>(); fs::exists(file)) {
        EXPECT_EQ(text, ts::base64_encode(ts::read_file(file))) << name;
      }
    if (!fs::exists(data_file)) {
      // Data from a suite that is not part of this copy; its key and signature are still read.
      EXPECT_TRUE(read_public_key(pubkey).ok()) << name;
      EXPECT_TRUE(read_package_signature(signature).ok()) << name;
      continue;
    }
    const std::string data = ts::read_file(data_file);

    auto key = read_public_key(pubkey);
    ASSERT_TRUE(key.ok()) << name << ": " << key.error();
    auto sig = read_package_signature(signature);
    // A signature that does not parse yields its parse error as the outcome, which is compared
    // with the listed expectation just like a verification failure.
    Result<void> verified = sig.ok() ? verify_signature(*key, *sig, data) : Result<void>(Err{sig.error()});
    EXPECT_EQ(outcome(verified), c["expected"].get<std::string>()) << name;
    // A null trusted_comment means the vector lists none to compare.
    if (!c["trusted_comment"].is_null()) {
      ASSERT_TRUE(sig.ok()) << name;
      EXPECT_EQ(sig->trusted_comment, c["trusted_comment"].get<std::string>()) << name;
    }
    // The whole verification with the announcement 0.1.2.
    const auto announced = version("0.1.2");
    std::string expected = c["expected"];
    // A vector listed as ok turns into the version mismatch message when its first version field
    // differs from 0.1.2; one with no version field stays ok because the last argument of
    // verify_package, false here, leaves a signed version optional.
    if (expected == "ok" && sig.ok()) {
      auto named = signed_version(sig->trusted_comment);
      if (named && !same_version(*named, "0.1.2"))
        expected = "The update was signed for version " + *named +
                   " but the update endpoint announced version 0.1.2. The endpoint response may have been tampered "
                   "with to force installing a different release.";
    }
    EXPECT_EQ(outcome(verify_package(data, pubkey, signature, announced, false)), expected) << name;
    ++checked;
  }
  EXPECT_GE(checked, 14);
}

TEST(PackageSignature, TheIndependentVectorsNameTheirVersions) {
  const fs::path dir = build_paths::testdata_dir() / "minisign";
  const std::string key = ts::base64_encode(ts::read_file(dir / "keyA.pub"));
  const std::string data = ts::read_file(dir / "payload.AppImage.tar.gz");
  auto sig = [&](const char* file) { return ts::base64_encode(ts::read_file(dir / file)); };
  const std::string tampered = " The endpoint response may have been tampered with to force installing a different release.";
  // The build part takes part in the comparison, and the message quotes the signed version as
  // written, v prefix included.
  EXPECT_EQ(outcome(verify_package(data, key, sig("A.prehashed.version-v0.1.2-rc.1+b.5.minisig"), version("0.1.2-rc.1+b.5"), false)), "ok");
  EXPECT_EQ(outcome(verify_package(data, key, sig("A.prehashed.version-v0.1.2-rc.1+b.5.minisig"), version("0.1.2-rc.1"), false)),
            "The update was signed for version v0.1.2-rc.1+b.5 but the update endpoint announced version 0.1.2-rc.1." + tampered);
  // The first version field counts, even when it is no version and a later one would match.
  EXPECT_EQ(outcome(verify_package(data, key, sig("A.prehashed.version-not-semver.minisig"), version("0.1.2"), false)),
            "The update was signed for version nightly-7 but the update endpoint announced version 0.1.2." + tampered);
  // No version field: accepted unless a signed version is required.
  EXPECT_EQ(outcome(verify_package(data, key, sig("A.prehashed.no-version.minisig"), version("0.1.2"), false)), "ok");
  // With the last argument true, a signature without a version field is refused.
  EXPECT_EQ(outcome(verify_package(data, key, sig("A.prehashed.no-version.minisig"), version("0.1.2"), true)),
            "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
            "Re-sign and re-publish this release, or disable `requireSignedVersion`.");
}

// Signatures made here, in both algorithms, and what the verification makes of them.
class FreshSignatures : public testing::Test {
 protected:
  ts::TempDir dir_{"signatures"};
  ts::MinisignKey key_;
  fs::path package_ = dir_.path() / "package";

  // A package of over 100000 bytes that includes a few non-printable bytes.
  void SetUp() override { ts::write_file(package_, "stand-in package \x01\x02\x03 " + std::string(100000, 'p')); }
};

TEST_F(FreshSignatures, BothAlgorithmsAndTheVersionRule) {
  const std::string data = ts::read_file(package_);
  const std::string tampered = " The endpoint response may have been tampered with to force installing a different release.";
  struct Case {
    std::string comment;
    const char* announced;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"timestamp:1700000000\tversion:v0.1.2", "0.1.2", "ok"},
      {"timestamp:1700000000\tversion:0.1.2", "0.1.2", "ok"},
      {"timestamp:1700000000\tfile:package", "0.1.2", "ok"},
      {"timestamp:1700000000\tversion:0.1.3", "0.1.2",
       "The update was signed for version 0.1.3 but the update endpoint announced version 0.1.2." + tampered},
      {"timestamp:1700000000\tversion:v0.1.2", "0.1.3",
       "The update was signed for version v0.1.2 but the update endpoint announced version 0.1.3." + tampered},
  };
  for (bool legacy : {false, true}) {
    for (const auto& c : cases) {
      // Each case is signed afresh with its own trusted comment, once prehashed and once in the
      // legacy algorithm.
      const std::string signature = key_.signature_base64(package_, c.comment, legacy);
      auto sig = read_package_signature(signature);
      ASSERT_TRUE(sig.ok()) << sig.error();
      // prehashed is true exactly for the signatures that are not legacy.
      EXPECT_EQ(sig->prehashed, !legacy);
      EXPECT_EQ(sig->trusted_comment, c.comment);
      EXPECT_EQ(outcome(verify_package(data, key_.public_key_base64(), signature, version(c.announced), false)), c.expected)
          << c.comment << (legacy ? " (legacy)" : "");
    }
  }
  // The Base64 of the key file has 152 characters, a multiple of four as the strict decoder
  // requires.
  EXPECT_EQ(key_.public_key_base64().size(), 152u);
}

}  // namespace
