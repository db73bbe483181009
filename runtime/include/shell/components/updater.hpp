#pragma once
// Self-update from a release manifest. The component reads the configuration's "updater" settings
// and the starting executable when the application is built; builder(app) then makes updaters.
#include "shell/app.hpp"
#include "shell/components/updater/builder.hpp"
#include "shell/components/updater/install.hpp"
#include "shell/components/updater/update_check.hpp"

namespace shell::updater {

// Its setup fails when the settings cannot be read.
Component component();

}  // namespace shell::updater
