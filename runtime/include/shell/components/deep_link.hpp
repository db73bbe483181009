#pragma once
// URL schemes the desktop hands to this program.
#include "shell/app.hpp"

namespace shell::deep_link {
Component component();
}
