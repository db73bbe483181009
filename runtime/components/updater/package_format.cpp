/*
 * Recognises package kinds by their leading bytes. A Debian package must begin with deb_start. An
 * RPM needs rpm_magic and at least rpm_minimum bytes. An AppImage is classed as compressed, plain,
 * or neither.
 */
#include "shell/components/updater/package_format.hpp"

namespace shell::updater {
namespace {

constexpr std::string_view deb_start = "!<arch>\ndebian-binary";
constexpr std::string_view rpm_magic = "\xED\xAB\xEE\xDB";
constexpr std::size_t rpm_minimum = 97;
constexpr std::string_view gzip_start = "\x1F\x8B\x08";
constexpr std::string_view elf_magic = "\x7F" "ELF";
constexpr std::size_t elf_minimum = 53;

}  // namespace

bool is_deb_package(std::string_view package) { return package.starts_with(deb_start); }

bool is_rpm_package(std::string_view package) { return package.size() >= rpm_minimum && package.starts_with(rpm_magic); }

AppImageForm appimage_form(std::string_view package) {
  // The compressed form is tested first. The plain form also needs at least elf_minimum bytes.
  if (package.starts_with(gzip_start)) return AppImageForm::Compressed;
  if (package.size() >= elf_minimum && package.starts_with(elf_magic)) return AppImageForm::Plain;
  return AppImageForm::Neither;
}

}  // namespace shell::updater
