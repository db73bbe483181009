#pragma once
// The runtime's own components, added after the application's: path, event and window.
#include <vector>

#include "shell/app.hpp"

namespace shell {
std::vector<Component> core_components();
}
