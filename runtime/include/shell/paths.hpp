#pragma once
// Where the application keeps its files.
#include <filesystem>
#include <optional>

#include "shell/context.hpp"
#include "shell/env.hpp"

namespace shell {

std::optional<std::filesystem::path> current_exe();
// The user's data directory: "XDG_DATA_HOME" when it holds an absolute path, else ".local/share"
// under the home directory.
std::optional<std::filesystem::path> data_dir();
// The user's configuration directory joined with the application identifier.
std::optional<std::filesystem::path> config_dir(const Config& config);
// The user's data directory joined with the application identifier.
std::optional<std::filesystem::path> local_data_dir(const Config& config);
// Where the installed package keeps its resources.
std::optional<std::filesystem::path> resource_dir(const PackageInfo& package, const Env& env);

}  // namespace shell
