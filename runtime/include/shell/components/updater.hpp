#pragma once
// Self-update from a release manifest.
#include "shell/app.hpp"

namespace shell::updater {
Component component();
}
