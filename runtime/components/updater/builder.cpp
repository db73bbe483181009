/*
 * Assembles an Updater from the application's state: builder copies the stored settings, the
 * package version, the AppImage path if there is one, the starting executable and the bundle kind
 * into an UpdaterBuilder that callers may change, and build checks it and fills in what is unset.
 */
#include "shell/components/updater/builder.hpp"

#include "shell/app.hpp"

namespace shell::updater {

UpdaterBuilder builder(App& app) {
  const UpdaterState& state = app.state<UpdaterState>();
  UpdaterBuilder b{.settings = state.settings, .current_version = app.package().version};
  if (app.env().appimage) b.install_target = std::filesystem::path(*app.env().appimage);
  b.starting_executable = state.starting_executable;
  b.kind = current_bundle_kind();
  return b;
}

Result<void> set_endpoints(UpdaterBuilder& builder, std::vector<whatwg::Url> endpoints) {
  // Unless insecure transport is accepted, every endpoint must use https; one other scheme rejects
  // the whole list and the old endpoints stay.
  if (!builder.settings.switches.accept_insecure_transport)
    for (const auto& url : endpoints)
      if (url.scheme != "https") return fail(insecure_endpoint_error);
  builder.settings.endpoints = std::move(endpoints);
  return {};
}

Result<Updater> build(UpdaterBuilder b) {
  if (b.settings.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  // The error recorded when /proc/self/exe could not be resolved comes out here.
  if (!b.starting_executable.path) return fail(b.starting_executable.error);
  // The target defaults to this build's operating system name and the install target to the
  // running executable, unless an AppImage path or a caller set one.
  Updater u{.settings = std::move(b.settings),
            .current_version = std::move(b.current_version),
            .target = b.target.value_or(os_name()),
            .arch = arch_name(),
            .kind = b.kind,
            .install_target = b.install_target.value_or(*b.starting_executable.path)};
  return u;
}

// Chosen at compile time from the predefined macros; arch_name below works the same way.
std::string os_name() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "unknown";
#endif
}

std::string arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

}  // namespace shell::updater
