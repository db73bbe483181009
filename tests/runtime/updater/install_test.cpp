// Download, verification and installation in one: a package signed here with minisign, served by
// the release host, installed over a stand-in image; and every way the signature can fail, none of
// which changes anything on disk.
#include <gtest/gtest.h>

#include <shell/components/updater/install.hpp>

#include "install_test_support.hpp"
#include "support/minisign.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace shell::updater;
using namespace updatetest;

// The release host answers this path with whatever served_ holds when the request arrives, and
// update() builds its download URL from it.
const std::string package_path = "/packages/Ostrel_0.1.2_amd64.AppImage";

// The signature file's four lines, to be edited and put together again.
struct SignatureFile {
  // Each entry is one line without its newline; text() puts a newline after every entry, so a file
  // whose last line ends in one comes back byte for byte.
  std::vector<std::string> lines;
  explicit SignatureFile(const std::string& text) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  std::string text() const {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
  }
  // The whole file in Base64 is the form the Update's signature field takes.
  std::string base64() const { return ts::base64_encode(text()); }
  // Flips one bit of the byte at `offset` in the Base64 line `index`.
  SignatureFile& flip(size_t index, size_t offset) {
    // In a minisign signature, index 1 decodes to two algorithm bytes, eight key id bytes and the
    // 64-byte signature, so offset 3 hits the key id and offset 40 the signature; the offset must
    // lie inside the decoded bytes.
    std::string bytes = ts::base64_decode(lines[index]);
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x01);
    lines[index] = ts::base64_encode(bytes);
    return *this;
  }
  SignatureFile& replace_in_line(size_t index, size_t offset, const std::string& with) {
    std::string bytes = ts::base64_decode(lines[index]);
    // Overwrites with.size() bytes from offset, growing the string if fewer remain; with offset 0
    // and two bytes this replaces the two-byte algorithm tag at the start of a signature or key
    // line.
    bytes.replace(offset, with.size(), with);
    lines[index] = ts::base64_encode(bytes);
    return *this;
  }
};

class Install : public testing::Test {
 protected:
  void SetUp() override {
    // The directories must exist first, because TMPDIR and XDG_CACHE_HOME point at tmp_ and
    // cache_, and the tests expect both to end up empty.
    for (const auto& dir : {app_dir_, tmp_, cache_}) fs::create_directories(dir);
    write_executable(target_, stand_in_image("0.1.1"), 0755);
    // This is the file sign() signs; served_ starts equal to it, and a case that changes served_
    // makes the download differ from what was signed.
    ts::write_file(root_.path() / "package", package_);
    // The handler captures this and reads served_ on each request, so a test may change served_
    // after SetUp.
    host_.server.route(package_path, [this](const ts::HttpRequest&) {
      return ts::HttpResponse{200, {{"Content-Type", "application/octet-stream"}}, served_};
    });
  }

  Update update(const std::string& pubkey, const std::string& signature, const std::string& announced = "0.1.2") {
    return update_for(host_.url(package_path), pubkey, signature, target_, BundleKind::AppImage, announced);
  }
  std::string sign(const std::string& comment, bool legacy = false) {
    return key_.sign_file(root_.path() / "package", comment, legacy);
  }

  // Members initialize in declaration order: the paths need root_, and env_'s initializer needs
  // host_, so both come before it.
  ts::TempDir root_{"install"};
  const fs::path app_dir_ = root_.path() / "Applications";
  const fs::path target_ = app_dir_ / "Ostrel.AppImage";
  const fs::path tmp_ = root_.path() / "tmp";
  const fs::path cache_ = root_.path() / "cache";
  const std::string package_ = stand_in_image("0.1.2");
  std::string served_ = package_;
  ReleaseHost host_;
  ts::MinisignKey key_;
  // The lambda runs once during construction and puts temporary files and the cache under root_
  // for the fixture's lifetime.
  ScopedEnv env_{[this] {
    auto env = clean_network_env(host_);
    env["TMPDIR"] = tmp_.string();
    env["XDG_CACHE_HOME"] = cache_.string();
    return env;
  }()};
};

TEST_F(Install, ASignedPackageReplacesTheImage) {
  for (bool legacy : {false, true}) {
    // The first pass replaced the image, so each pass starts again from the 0.1.1 image.
    write_executable(target_, stand_in_image("0.1.1"), 0755);
    bool finished = false;
    size_t downloaded = 0;
    // The comment names v0.1.2 against the announced 0.1.2, which counts as the same version; the
    // progress callback sums chunk sizes, which must total the package size.
    auto result = download_and_install(
        update(key_.public_key_base64(), ts::base64_encode(sign("timestamp:1700000000\tversion:v0.1.2", legacy))),
        [&](size_t size, std::optional<uint64_t>) { downloaded += size; }, [&] { finished = true; });
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(finished);
    EXPECT_EQ(downloaded, package_.size());
    EXPECT_TRUE(ts::read_file(target_) == package_);
    const fs::path record = root_.path() / "runs";
    // The installed image is run with one argument and writes "ran" and that argument to
    // STAND_IN_RECORD, which shows that the new bytes run.
    ts::Process image({target_.string(), "ostrel://x"}, ts::inherited_environment({{"STAND_IN_RECORD", record.string()}}));
    ASSERT_TRUE(image.wait_exit());
    EXPECT_EQ(ts::read_file(record), "ran ostrel://x\n");
    // Removed so that the second pass reads only its own run.
    fs::remove(record);
    // Nothing may be left behind in the temporary or cache directories.
    EXPECT_TRUE(fs::is_empty(tmp_) && fs::is_empty(cache_));
  }
}

TEST_F(Install, EverySignatureFailureLeavesTheDiskAlone) {
  ts::MinisignKey other;
  const std::string comment = "timestamp:1700000000\tfile:Ostrel_0.1.2_amd64.AppImage\tversion:0.1.2";
  const std::string prehashed = sign(comment), legacy = sign(comment, true);
  const std::string key = key_.public_key_base64();
  std::string flipped_package = package_;
  // Toggles one bit of the middle byte, so the served package no longer matches its signature.
  flipped_package[package_.size() / 2] ^= 0x20;
  const std::string failed = "The signature verification failed";
  const std::string tampered =
      " The endpoint response may have been tampered with to force installing a different release.";
  // The key's Base64 has 152 characters and ends in "=" fill; dropping that character leaves the
  // 151 characters the error names.
  std::string unpadded_key = key;
  ASSERT_EQ(unpadded_key.back(), '=');
  unpadded_key.pop_back();
  // A signature file whose comment holds the bytes 0xFF and 0xFE, which are not valid UTF-8.
  const std::string not_utf8 = ts::base64_encode("untrusted comment: \xFF\xFE\nRUQ=\n");

  struct Case {
    std::string name;
    std::string pubkey, signature;
    std::string error;
    std::string served{};
  };
  // Each case gives the key, the signature, the exact error and, when not empty, the bytes the
  // host serves instead of the package; the three-line case cuts the signature after the newline
  // that precedes its last line, dropping the global signature.
  std::vector<Case> cases = {
      {"another key", other.public_key_base64(), ts::base64_encode(prehashed),
       "The signature was created with a different key than the one provided"},
      {"signed for another version", key, ts::base64_encode(sign("timestamp:1\tversion:0.1.3")),
       "The update was signed for version 0.1.3 but the update endpoint announced version 0.1.2." + tampered},
      {"bad Base64", key, "*" + ts::base64_encode(prehashed), "invalid Base64 character '*' at offset 0"},
      {"a key without its fill", unpadded_key, ts::base64_encode(prehashed),
       "Base64 text of 151 characters lacks its \"=\" fill"},
      {"a signature that is not UTF-8", key, not_utf8,
       "The signature " + not_utf8 +
           " could not be decoded, please check if it is a valid base64 string. The signature must be the contents of "
           "the `.sig` file that the packaging tool generated, given as a string, not a path to that file."},
      {"an unknown algorithm", key, SignatureFile(prehashed).replace_in_line(1, 0, "Ex").base64(),
       "This signature algorithm is not supported by this implementation"},
      {"a signature of three lines", key, ts::base64_encode(prehashed.substr(0, prehashed.rfind('\n', prehashed.size() - 2) + 1)),
       "Invalid encoding in minisign data"},
      {"a key that is no minisign key", SignatureFile(key_.public_key_file_text()).replace_in_line(1, 0, "Xd").base64(),
       ts::base64_encode(prehashed), "Invalid encoding in minisign data"},
  };
  // Each algorithm gets the same five edits: one to the package and four to parts of the
  // signature.
  for (const auto& [name, text] : {std::pair{"prehashed", prehashed}, std::pair{"legacy", legacy}}) {
    const std::string n = std::string(" (") + name + ")";
    cases.push_back({"a flipped byte in the package" + n, key, ts::base64_encode(text), failed, flipped_package});
    cases.push_back({"a flipped byte in the signature" + n, key, SignatureFile(text).flip(1, 40).base64(), failed});
    cases.push_back({"a flipped byte in the key id" + n, key, SignatureFile(text).flip(1, 3).base64(),
                     "The signature was created with a different key than the one provided"});
    // Index 3 is the global signature line, and flipping its byte 10 fails the same way as a flip
    // in the data signature.
    cases.push_back({"a flipped byte in the global signature" + n, key, SignatureFile(text).flip(3, 10).base64(), failed});
    SignatureFile changed_comment(text);
    // Editing the trusted comment breaks the global signature, so this case fails as a bad
    // signature and never reaches a comparison of 0.1.3 with the announced version.
    changed_comment.lines[2].back() = '3';  // version:0.1.2 becomes version:0.1.3
    cases.push_back({"a changed trusted comment" + n, key, changed_comment.base64(), failed});
  }

  // One snapshot serves every case, so a file left by any failed case, even under tmp_ or cache_,
  // shows up in that case's comparison and in every later one.
  const auto before = snapshot(root_.path());
  for (const auto& c : cases) {
    // An empty served field means the unchanged package, so no case can serve empty content.
    served_ = c.served.empty() ? package_ : c.served;
    auto downloaded = download_and_install(update(c.pubkey, c.signature), {}, {});
    ASSERT_FALSE(downloaded.ok()) << c.name;
    EXPECT_EQ(downloaded.error(), c.error) << c.name;
    // The same verification guards the installation itself.
    auto installed = install_package(update(c.pubkey, c.signature), served_);
    ASSERT_FALSE(installed.ok()) << c.name;
    EXPECT_EQ(installed.error(), c.error) << c.name;
    EXPECT_TRUE(snapshot(root_.path()) == before) << c.name << ": something on disk changed";
  }
}

// The package kind decides the way: a deb update goes to the system's package tool (a stand-in
// pkexec that keeps what it was given), and the image stays as it is.
TEST_F(Install, ADebUpdateGoesToThePackageTool) {
  // A minimal ar archive with only a debian-binary member, enough to be signed and handed on.
  const std::string deb = "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";
  served_ = deb;
  // Rewritten so that sign() signs the deb bytes the host now serves.
  ts::write_file(root_.path() / "package", deb);
  const fs::path bin = root_.path() / "bin";
  fs::create_directories(bin);
  write_executable(bin / "pkexec", "#!/bin/sh\necho \"$@\" > '" + (root_.path() / "pkexec.args").string() +
                                       "'\n/usr/bin/cp \"$4\" '" + (root_.path() / "pkexec.package").string() + "'\n");
  Update deb_update = update(key_.public_key_base64(), ts::base64_encode(sign("timestamp:1\tversion:0.1.2")));
  deb_update.kind = BundleKind::Deb;
  const auto image = snapshot(app_dir_);
  ScopedEnv path({{"PATH", bin.string()}});
  auto result = download_and_install(deb_update, {}, {});
  ASSERT_TRUE(result.ok()) << result.error();
  const std::string args = ts::read_file(root_.path() / "pkexec.args");
  // The package is handed over as package.deb, inside a directory under TMPDIR whose name starts
  // with shell_deb_update.
  EXPECT_TRUE(args.starts_with("dpkg -i -- " + tmp_.string() + "/shell_deb_update")) << args;
  EXPECT_TRUE(args.ends_with("/package.deb\n")) << args;
  EXPECT_EQ(ts::read_file(root_.path() / "pkexec.package"), deb);
  // That directory is gone once the call returns.
  EXPECT_TRUE(fs::is_empty(tmp_));
  // The AppImage directory is unchanged, modes included.
  EXPECT_TRUE(snapshot(app_dir_) == image);
}

}  // namespace
