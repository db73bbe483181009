#include "shell/components/updater.hpp"

namespace shell::updater {

Component component() { return Component{.name = "updater"}; }

}  // namespace shell::updater
