#pragma once
// Desktop notifications through the session bus.
#include "shell/app.hpp"

namespace shell::notification {
Component component();
}
