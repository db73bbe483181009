#pragma once
// Where installing a system package (deb, rpm) may put its temporary directory, and making one
// there.
#include <filesystem>
#include <string_view>
#include <vector>

#include <result.hpp>

#include "shell/components/updater/env_lookup.hpp"

namespace shell::updater {

// Every temporary directory of the update component starts with this.
inline constexpr std::string_view temp_dir_prefix = "shell_";

// In order: the system temporary directory ("TMPDIR", else "/tmp"); the user's cache directory
// ("XDG_CACHE_HOME", else ".cache" in the home directory), unless it cannot be determined; the
// directory that holds the install target, unless it has none.
std::vector<std::filesystem::path> temp_dir_candidates(const std::filesystem::path& install_target,
                                                       const EnvLookup& env = process_env);

// A new directory (mode 0700) in `parent`, named `prefix` and 6 random letters and digits. The
// error is the operating system's message.
Result<std::filesystem::path> make_temp_dir(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace shell::updater
