#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Whole-file reads and writes that throw std::runtime_error naming the file when they fail.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);
// A file of NUL-terminated strings (as a stand-in program records its arguments), one by one.
std::vector<std::string> read_nul_separated(const std::filesystem::path& path);

}  // namespace testsupport
