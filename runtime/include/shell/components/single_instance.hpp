#pragma once
// One running instance per session: the first launch owns a name on the session bus, a second
// launch hands its arguments and working directory to it and ends with status 0. An instance gives
// the name back as its exit begins and refuses hand-overs from then on; a launch refused so, or
// finding the name gone, claims it itself.
#include <functional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell::single_instance {

// Called in the running instance with the second launch's arguments and working directory, on
// the component's own thread (not the main thread); the second launch waits until it returns.
using Callback = std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

Component component(Callback on_second_instance);

// The session bus this component uses: DBUS_SESSION_BUS_ADDRESS when set, otherwise the socket
// "bus" in XDG_RUNTIME_DIR, otherwise in /run/user/<effective uid>.
std::string session_bus_address();

}  // namespace shell::single_instance
