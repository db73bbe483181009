#pragma once
// The main loop is GLib's default main context on the main thread. Any thread may hand it work;
// work runs in the order it was posted.
#include <functional>
#include <string>
#include <vector>

namespace shell {

void post_to_main(std::function<void()> fn);

// Texts for one target, handed over together: a text posted for the same target and runner right
// after another (nothing else posted in between) joins its batch instead of queueing more work, so
// order against everything else posted stays as posted.
using BatchRunner = void (*)(void* context, const std::string& target, std::vector<std::string>& texts);
void post_batched_to_main(BatchRunner run, void* context, const std::string& target, std::string text);

bool on_main_thread();
// Marks the calling thread as the main thread; the runtime does this when it builds the application.
void claim_main_thread();

}  // namespace shell
