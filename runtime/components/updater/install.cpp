/*
 * Checks a package's signature and signed version against the update, then installs it by bundle
 * kind. Deb and Rpm go to the system package installer, with candidate temporary directories for
 * the install target. Every other kind, Unknown included, goes to the AppImage installer.
 */
#include "shell/components/updater/install.hpp"

#include "shell/components/updater/appimage_install.hpp"
#include "shell/components/updater/package_signature.hpp"
#include "shell/components/updater/privileged_install.hpp"
#include "shell/components/updater/temp_dirs.hpp"

namespace shell::updater {
namespace {

Result<void> verify(const Update& update, std::string_view package) {
  return verify_package(package, update.settings.pubkey, update.signature, update.version,
                        update.settings.switches.require_signed_version);
}

}  // namespace

Result<void> install_package(const Update& update, std::string_view package) {
  // A failed check is returned unchanged, and nothing is installed.
  if (auto verified = verify(update, package); !verified) return verified;
  switch (update.kind) {
    case BundleKind::Deb:
      return install_system_package(SystemPackage::Deb, package, temp_dir_candidates(update.install_target));
    case BundleKind::Rpm:
      return install_system_package(SystemPackage::Rpm, package, temp_dir_candidates(update.install_target));
    case BundleKind::AppImage:
    case BundleKind::Msi:
    case BundleKind::Nsis:
    case BundleKind::Unknown: break;
  }
  return install_appimage(package, update.install_target);
}

Result<void> download_and_install(const Update& update, const DownloadProgress& on_chunk,
                                  const std::function<void()>& on_download_finished) {
  // A download error is returned as it is; the downloaded bytes are verified before
  // install_package runs.
  auto package = download_package(update, on_chunk, on_download_finished);
  if (!package) return Err{package.error()};
  if (auto verified = verify(update, *package); !verified) return verified;
  return install_package(update, *package);
}

}  // namespace shell::updater
