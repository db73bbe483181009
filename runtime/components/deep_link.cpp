#include "shell/components/deep_link.hpp"

namespace shell::deep_link {

// Registration with the desktop and capture of launch links are not built yet.
Component component() { return Component{.name = "deep-link"}; }

}  // namespace shell::deep_link
