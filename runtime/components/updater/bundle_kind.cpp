#include "shell/components/updater/bundle_kind.hpp"

#include <string>

// The packaging step finds the prefix in the executable file and writes its code over the last
// three characters, so the prefix must occur in the file exactly once: nothing else in the program
// spells it. The array is volatile and kept (`used`) so that the optimiser can neither drop it nor
// fold the build-time code into the places that read it.
extern "C" {
__attribute__((used)) volatile char shell_updater_bundle_marker[28] = "__SHELL_BUNDLE_TYPE_IS__UNK";
}
static_assert(sizeof(shell_updater_bundle_marker) == shell::updater::bundle_marker_length + 1);

namespace shell::updater {

BundleKind bundle_kind_from_marker(std::string_view marker) {
  if (marker.size() != bundle_marker_length) return BundleKind::Unknown;
  const std::string_view code = marker.substr(bundle_marker_length - 3);
  if (code == "DEB") return BundleKind::Deb;
  if (code == "RPM") return BundleKind::Rpm;
  if (code == "APP") return BundleKind::AppImage;
  if (code == "MSI") return BundleKind::Msi;
  if (code == "NSS") return BundleKind::Nsis;
  return BundleKind::Unknown;
}

BundleKind current_bundle_kind() {
  std::string marker;
  for (std::size_t i = 0; i < sizeof(shell_updater_bundle_marker); ++i) {
    const char c = shell_updater_bundle_marker[i];
    if (c == '\0') break;
    marker += c;
  }
  return bundle_kind_from_marker(marker);
}

std::string_view placeholder_word(BundleKind kind) {
  switch (kind) {
    case BundleKind::Deb: return "deb";
    case BundleKind::Rpm: return "rpm";
    case BundleKind::AppImage: return "appimage";
    case BundleKind::Msi: return "msi";
    case BundleKind::Nsis: return "nsis";
    case BundleKind::Unknown: break;
  }
  return "unknown";
}

std::optional<std::string_view> platform_word(BundleKind kind) {
  if (kind == BundleKind::Unknown) return std::nullopt;
  return placeholder_word(kind);
}

}  // namespace shell::updater
