#pragma once
// Where the test, benchmark and fuzz programs find the files and the programs of this build.
// Each target defines the texts of the paths it uses in a small generated source
// (target_build_paths in build_paths.cmake), so that the absolute paths of one checkout stay out
// of every other object and compiled code is the same in any clone. Using a path the target does
// not define fails to link.
#include <filesystem>

// Declares build_paths::text::<name>, defined by the generated source, and build_paths::<name>().
#define OSTREL_BUILD_PATH(name)  \
  namespace text {               \
  extern const char name[];      \
  }                              \
  inline std::filesystem::path name() { return text::name; }

namespace build_paths {

// Directories of the source tree.
OSTREL_BUILD_PATH(fixtures_dir)          // tests/fixtures: pages and files the servers serve
OSTREL_BUILD_PATH(testdata_dir)          // tests/testdata: vectors, keys and signatures
OSTREL_BUILD_PATH(harness_fixtures_dir)  // tests/fixtures/harness
OSTREL_BUILD_PATH(session_bus_config)    // tests/support/session-bus.conf
OSTREL_BUILD_PATH(bench_ipc_page_dir)    // bench/ipc/page
OSTREL_BUILD_PATH(agent_bridge_bench_page_dir)  // bench/agent_bridge/page

// Places in the build tree.
OSTREL_BUILD_PATH(artifact_dir)          // screenshots kept after the run
OSTREL_BUILD_PATH(harness_output_dir)
OSTREL_BUILD_PATH(cpack_config)          // the packager's configuration of this build

// Programs of this build.
OSTREL_BUILD_PATH(desktop_binary)        // the program as shipped
OSTREL_BUILD_PATH(fake_sidecar_binary)
OSTREL_BUILD_PATH(restart_probe_binary)
OSTREL_BUILD_PATH(restart_stand_in_binary)
OSTREL_BUILD_PATH(stand_in_image)
OSTREL_BUILD_PATH(bundle_kind_probe_binary)
OSTREL_BUILD_PATH(bundle_marker_tool)
OSTREL_BUILD_PATH(fake_notification_service_binary)
OSTREL_BUILD_PATH(fake_running_instance_binary)
OSTREL_BUILD_PATH(fake_launcher_complete_library)
OSTREL_BUILD_PATH(fake_launcher_incomplete_library)
OSTREL_BUILD_PATH(fake_url_launcher_binary)
OSTREL_BUILD_PATH(stalled_disk_library)    // preloaded: a disk that stops part-way through a write

}  // namespace build_paths

#undef OSTREL_BUILD_PATH
