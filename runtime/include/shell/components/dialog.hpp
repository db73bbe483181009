#pragma once
// Native dialogs: messages and file and folder choosers.
#include "shell/app.hpp"

namespace shell::dialog {
Component component();
}
