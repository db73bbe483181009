#pragma once
// Finding the sidecar and its adapters beside the program's executable.
#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel {

inline constexpr std::string_view sidecar_name = "ostrel-agent-bridge";

// The directory that holds this process's executable, as the system reports it; nullopt when it
// cannot be read.
std::optional<std::filesystem::path> executable_dir();

// `name` in `dir` when the file system has metadata for it, following links (a directory counts,
// a dangling link does not); nullopt otherwise or without a directory. Looks again on every call.
std::optional<std::filesystem::path> sidecar(std::string_view name, const std::optional<std::filesystem::path>& dir);

}  // namespace ostrel
