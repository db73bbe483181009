#include "shell/components/window_state.hpp"

namespace shell::window_state {

// Saving and restoring the geometry file is not built yet.
Component component(Options) { return Component{.name = "window-state"}; }

}  // namespace shell::window_state
