// The package format by its first bytes, and the bundle-kind marker: each package is of at most
// one format, each format is what its magic and minimum length say, and the privileged install
// refuses exactly what is not of its kind before it puts anything on disk (here it is given no
// directory, so a package it takes ends at the missing temporary directory).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <shell/components/updater/bundle_kind.hpp>
#include <shell/components/updater/package_format.hpp>
#include <shell/components/updater/privileged_install.hpp>

#include "fuzz_check.hpp"

namespace {

using namespace shell::updater;

bool starts(std::string_view bytes, std::string_view magic, size_t minimum) {
  return bytes.size() >= minimum && bytes.substr(0, magic.size()) == magic;
}

void check_privileged_install(SystemPackage kind, std::string_view package, bool of_its_kind) {
  auto result = install_system_package(kind, package, {});
  FUZZ_CHECK(!result.ok());
  FUZZ_CHECK(result.error() == (of_its_kind ? "failed to create temporary directory" : invalid_format_error));
}

void check_marker(std::string_view marker) {
  const BundleKind kind = bundle_kind_from_marker(marker);
  const std::string_view code = marker.size() == bundle_marker_length ? marker.substr(bundle_marker_length - 3) : "";
  const std::string_view codes[] = {"DEB", "RPM", "APP", "MSI", "NSS"};
  const BundleKind kinds[] = {BundleKind::Deb, BundleKind::Rpm, BundleKind::AppImage, BundleKind::Msi, BundleKind::Nsis};
  BundleKind expected = BundleKind::Unknown;
  for (size_t i = 0; i < std::size(codes); ++i)
    if (code == codes[i]) expected = kinds[i];
  FUZZ_CHECK(kind == expected);
  const auto word = platform_word(kind);
  FUZZ_CHECK(word.has_value() == (kind != BundleKind::Unknown));
  FUZZ_CHECK(placeholder_word(kind) == word.value_or("unknown"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view package(reinterpret_cast<const char*>(data), size);

  const bool deb = is_deb_package(package);
  const bool rpm = is_rpm_package(package);
  const AppImageForm form = appimage_form(package);
  FUZZ_CHECK(deb == starts(package, "!<arch>\ndebian-binary", 21));
  FUZZ_CHECK(rpm == starts(package, "\xED\xAB\xEE\xDB", 97));
  FUZZ_CHECK((form == AppImageForm::Compressed) == starts(package, "\x1F\x8B\x08", 3));
  FUZZ_CHECK((form == AppImageForm::Plain) == (form != AppImageForm::Compressed && starts(package, "\x7F" "ELF", 53)));
  FUZZ_CHECK(deb + rpm + (form != AppImageForm::Neither) <= 1);

  check_privileged_install(SystemPackage::Deb, package, deb);
  check_privileged_install(SystemPackage::Rpm, package, rpm);
  check_marker(package);
  check_marker(package.substr(0, bundle_marker_length));
  return 0;
}
