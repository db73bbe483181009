// The package kind: read from a 27-character marker that the packaging step patches in the
// executable file, so it must be there once, unfolded, and read at run time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <shell/components/updater/bundle_kind.hpp>

#include "build_paths.hpp"
#include "support/command.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace shell::updater;
namespace ts = testsupport;

const std::string marker_prefix = "__SHELL_BUNDLE_TYPE_IS__";

size_t count_of(const std::string& haystack, const std::string& needle) {
  size_t count = 0;
  for (size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++count;
  return count;
}

TEST(BundleKind, TheMarkerCodeNamesTheKind) {
  const std::vector<std::tuple<std::string, BundleKind, std::string, std::optional<std::string>>> cases = {
      {marker_prefix + "DEB", BundleKind::Deb, "deb", "deb"},
      {marker_prefix + "RPM", BundleKind::Rpm, "rpm", "rpm"},
      {marker_prefix + "APP", BundleKind::AppImage, "appimage", "appimage"},
      {marker_prefix + "MSI", BundleKind::Msi, "msi", "msi"},
      {marker_prefix + "NSS", BundleKind::Nsis, "nsis", "nsis"},
      {marker_prefix + "UNK", BundleKind::Unknown, "unknown", std::nullopt},
      {marker_prefix + "app", BundleKind::Unknown, "unknown", std::nullopt},
      {marker_prefix + "APPX", BundleKind::Unknown, "unknown", std::nullopt},
      {marker_prefix.substr(1) + "APP", BundleKind::Unknown, "unknown", std::nullopt},
      {"", BundleKind::Unknown, "unknown", std::nullopt},
  };
  for (const auto& [marker, kind, placeholder, platform] : cases) {
    EXPECT_EQ(bundle_kind_from_marker(marker), kind) << marker;
    EXPECT_EQ(placeholder_word(kind), placeholder) << marker;
    EXPECT_EQ(platform_word(kind), platform) << marker;
  }
}

TEST(BundleKind, APatchedExecutableReadsItsNewCode) {
  const std::string original = ts::read_file(build_paths::bundle_kind_probe_binary());
  ASSERT_EQ(count_of(original, marker_prefix), 1u) << "the packaging step needs exactly one marker";
  const size_t code_at = original.find(marker_prefix) + marker_prefix.size();
  EXPECT_EQ(original.substr(code_at, 4), std::string("UNK\0", 4));
  EXPECT_EQ(ts::run_checked({build_paths::bundle_kind_probe_binary()}), "unknown\n");

  ts::TempDir dir("bundle-kind");
  const std::vector<std::pair<std::string, std::string>> codes = {
      {"DEB", "deb"}, {"RPM", "rpm"}, {"APP", "appimage"}, {"MSI", "msi"}, {"NSS", "nsis"}, {"ZIP", "unknown"}};
  for (const auto& [code, word] : codes) {
    std::string patched = original;
    patched.replace(code_at, 3, code);
    const auto path = dir.path() / ("probe-" + code);
    std::ofstream(path, std::ios::binary) << patched;
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    EXPECT_EQ(ts::run_checked({path.string()}), word + "\n") << code;
  }
}

}  // namespace
