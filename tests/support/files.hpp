#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// Whole-file reads and writes that throw std::runtime_error naming the file when they fail.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace testsupport
