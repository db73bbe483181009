#pragma once
// The main loop is GLib's default main context on the main thread. Any thread may hand it work;
// work runs in the order it was posted.
#include <functional>

namespace shell {

void post_to_main(std::function<void()> fn);
bool on_main_thread();
// Marks the calling thread as the main thread; the runtime does this when it builds the application.
void claim_main_thread();

}  // namespace shell
