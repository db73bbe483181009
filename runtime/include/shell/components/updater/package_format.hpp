#pragma once
// What an update package is, by its first bytes.
#include <string_view>

namespace shell::updater {

inline constexpr const char* invalid_format_error = "invalid updater binary format";

// "!<arch>\n" then "debian-binary".
bool is_deb_package(std::string_view package);
// The rpm lead's magic, and room for the rest of the lead.
bool is_rpm_package(std::string_view package);

enum class AppImageForm { Plain, Compressed, Neither };

// A gzip stream (taken to hold a tar archive with the image) before an ELF file.
AppImageForm appimage_form(std::string_view package);

}  // namespace shell::updater
