#pragma once

#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>

namespace testsupport {

// A throwaway home directory with the XDG base directories inside it, so a program under test
// neither reads nor leaves behind anything in the real home.
class TempHome {
public:
    TempHome();

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path config_dir() const { return path() / ".config"; }
    std::filesystem::path data_dir() const { return path() / ".local/share"; }
    std::filesystem::path cache_dir() const { return path() / ".cache"; }
    std::filesystem::path state_dir() const { return path() / ".local/state"; }

    // HOME and XDG_{CONFIG,DATA,CACHE,STATE}_HOME pointing here: overrides for a Process environment.
    Environment environment() const;

private:
    TempDir dir_{"ostrel-home"};
};

}  // namespace testsupport
