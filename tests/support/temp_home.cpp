/*
 * Creates the four XDG directories inside a fresh temporary home at construction, and gives
 * environment overrides that point HOME and each XDG variable at them.
 */
#include "support/temp_home.hpp"

namespace testsupport {

TempHome::TempHome() {
    for (const auto& dir : {config_dir(), data_dir(), cache_dir(), state_dir()})
        std::filesystem::create_directories(dir);
}

Environment TempHome::environment() const {
    return {
        {"HOME", path().string()},
        {"XDG_CONFIG_HOME", config_dir().string()},
        {"XDG_DATA_HOME", data_dir().string()},
        {"XDG_CACHE_HOME", cache_dir().string()},
        {"XDG_STATE_HOME", state_dir().string()},
    };
}

}  // namespace testsupport
