#pragma once
// Where the test, benchmark and fuzz programs find the files and the programs of this build.
// Each target defines the accessors it uses in a small generated source (target_build_paths in
// build_paths.cmake), so that the absolute paths of one checkout stay out of every other object
// and compiled code is the same in any clone. Using one the target does not define fails to link.
#include <filesystem>

namespace build_paths {

// Directories of the source tree.
std::filesystem::path fixtures_dir();          // tests/fixtures: pages and files the servers serve
std::filesystem::path testdata_dir();          // tests/testdata: vectors, keys and signatures
std::filesystem::path harness_fixtures_dir();  // tests/fixtures/harness
std::filesystem::path session_bus_config();    // tests/support/session-bus.conf
std::filesystem::path bench_ipc_page_dir();    // bench/ipc/page
std::filesystem::path agent_bridge_bench_page_dir();  // bench/agent_bridge/page

// Places in the build tree.
std::filesystem::path artifact_dir();          // screenshots kept after the run
std::filesystem::path harness_output_dir();
std::filesystem::path cpack_config();          // the packager's configuration of this build

// Programs of this build.
std::filesystem::path desktop_binary();        // the program as shipped
std::filesystem::path fake_sidecar_binary();
std::filesystem::path restart_probe_binary();
std::filesystem::path restart_stand_in_binary();
std::filesystem::path stand_in_image();
std::filesystem::path bundle_kind_probe_binary();
std::filesystem::path bundle_marker_tool();
std::filesystem::path fake_notification_service_binary();
std::filesystem::path fake_running_instance_binary();
std::filesystem::path fake_launcher_complete_library();
std::filesystem::path fake_launcher_incomplete_library();
std::filesystem::path fake_url_launcher_binary();

}  // namespace build_paths
