#pragma once
// What the installation tests share: stand-in images, an update description pointing at the
// release host, and snapshots of the directories an installation may touch.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include <shell/components/updater.hpp>

#include "build_paths.hpp"
#include "support/files.hpp"
#include "update_test_support.hpp"

namespace updatetest {

namespace fs = std::filesystem;

// A runnable stand-in image: the compiled stand-in program with `tag` appended, so that images of
// two versions differ in their bytes and both still run.
inline std::string stand_in_image(const std::string& tag) {
  return ts::read_file(build_paths::stand_in_image()) + "\n#stand-in " + tag + "\n";
}

inline void write_executable(const fs::path& path, const std::string& bytes, mode_t mode = 0755) {
  ts::write_file(path, bytes);
  fs::permissions(path, static_cast<fs::perms>(mode), fs::perm_options::replace);
}

inline mode_t mode_of(const fs::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Every path below `dir` with the content of each file and the mode of each entry.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string key = fs::relative(entry.path(), dir).string();
    std::string value = std::to_string(mode_of(entry.path())) + ":";
    if (entry.is_regular_file()) value += ts::read_file(entry.path());
    out[key] = value;
  }
  return out;
}

// The update of 0.1.1 to `announced` that a check would have found.
inline shell::updater::Update update_for(const std::string& url, const std::string& pubkey, const std::string& signature,
                                         const fs::path& install_target, shell::updater::BundleKind kind,
                                         const std::string& announced = "0.1.2") {
  return shell::updater::Update{.version = *semver::parse(announced),
                                .current_version = *semver::parse("0.1.1"),
                                .notes = std::nullopt,
                                .pub_date = std::nullopt,
                                .download_url = *whatwg::parse(url),
                                .signature = signature,
                                .raw_manifest = shell::Json::object(),
                                .settings = {.endpoints = {}, .pubkey = pubkey},
                                .install_target = install_target,
                                .kind = kind};
}

}  // namespace updatetest
