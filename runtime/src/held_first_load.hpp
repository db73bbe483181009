#pragma once
// Seen on WebKitGTK 2.50.6 with libsoup 3.2.3: when a second main-frame load follows a first one
// before the first's request went out, the network process now and then never sends the second
// request: it holds two idle TLS connections to the host and the page stays blank. A launch with a
// deep link did just that (the start page, then the link's page a moment later; about 1 such
// launch in 250 with the machine busy). So the deep-link component holds the first load of a
// window made while the setup step runs when the launch carried a link: a navigation asked for
// meanwhile takes its place, and a load still held goes out when the step is over. One load goes
// out. It can go when a launch with a deep link, repeated under load without the hold, always
// loads its page.
#include "shell/app.hpp"

namespace shell {

// The window's first load waits: a navigation takes its place, or the release sends it.
void hold_first_load(Window& window);
// A navigation replaces the first load that the window still holds.
void drop_held_first_load(Window& window);
// Once the setup step is over: the held first loads go out behind what the step asked of the
// windows.
void release_held_first_loads(App& app);

}  // namespace shell
