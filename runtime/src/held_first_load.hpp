#pragma once
// Seen on WebKitGTK 2.50.6 with libsoup 3.2.3: when a second main-frame load follows a first one
// before the first's request went out (a launch's deep link, asked for while the window's first
// page is still on its way), the network process now and then never sends the second request: it
// holds two idle TLS connections to the host and the page stays blank (about 1 start in 60 with
// the machine busy). So a window made while the setup step runs holds its first load until the
// step is over, and a navigation asked for meanwhile takes its place: one load goes out.
// It can go when a launch with a deep link, repeated under load with the hold taken out, always
// loads its page.
#include "shell/app.hpp"

namespace shell {

// Whether the window's first load waits for the setup step's end (it does while the step runs).
bool hold_first_load(App& app, Window& window);
// A navigation replaces the first load that the window still holds.
void drop_held_first_load(Window& window);
// After the setup step: the held first loads go out behind what the step asked of the windows.
void release_held_first_loads(App& app);

}  // namespace shell
