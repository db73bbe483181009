#include "shell/components/single_instance.hpp"

namespace shell::single_instance {

// The hand-over to a running instance over the session bus is not built yet: every launch is
// the first one.
Component component(Callback) { return Component{.name = "single-instance"}; }

}  // namespace shell::single_instance
