#pragma once
// Making an updater: the builder carries the settings, the running version and the install
// target; building checks that it can work.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <result.hpp>
#include <semver/version.hpp>
#include <whatwg/url.hpp>

#include "shell/components/updater/bundle_kind.hpp"
#include "shell/components/updater/settings.hpp"

namespace shell {
class App;
}

namespace shell::updater {

// The path of this program's executable, determined once when the component was set up.
struct StartingExecutable {
  std::optional<std::filesystem::path> path;
  std::string error;  // the operating system's message when there is no path
};

// The component's managed state: its settings and the starting executable.
struct UpdaterState {
  UpdaterSettings settings;
  StartingExecutable starting_executable;
};

struct UpdaterBuilder {
  UpdaterSettings settings;
  semver::Version current_version;
  std::optional<std::string> target{};                      // none: the operating system's name
  std::optional<std::filesystem::path> install_target{};   // the image an update replaces, if set
  StartingExecutable starting_executable{};
  BundleKind kind = BundleKind::Unknown;
};

struct Updater {
  UpdaterSettings settings;
  semver::Version current_version;
  std::string target;  // "linux"
  std::string arch;    // "x86_64"
  BundleKind kind = BundleKind::Unknown;
  std::filesystem::path install_target;
};

// The builder for this application: the component's settings, the package version, the APPIMAGE
// value of the environment record as install target, and the kind this executable was packaged as.
UpdaterBuilder builder(App& app);

// Replaces the endpoint list. Fails unless every URL uses https (or the insecure-transport switch
// is on), leaving the builder as it was.
Result<void> set_endpoints(UpdaterBuilder& builder, std::vector<whatwg::Url> endpoints);

// Fails with "Updater does not have any endpoints set." or with the reason the starting executable
// could not be determined.
Result<Updater> build(UpdaterBuilder builder);

// The name of the operating system and of the architecture this program was built for.
std::string os_name();
std::string arch_name();

}  // namespace shell::updater
