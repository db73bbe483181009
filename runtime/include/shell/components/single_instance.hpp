#pragma once
// One running instance per session: a second launch hands its arguments to the first.
#include <functional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell::single_instance {

// Called in the running instance with the second launch's arguments and working directory.
using Callback = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

Component component(Callback on_second_instance);

}  // namespace shell::single_instance
