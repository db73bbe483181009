#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

using namespace std::chrono_literals;

// Looks at `condition` again and again until it holds or `timeout` has passed; true if it held.
// For a state that follows an event with no notice of its own (a process's state in /proc, a file
// another process writes): on a loaded machine it may lag the event by a moment.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 30s) {
    constexpr auto pause = 10ms;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

}  // namespace testsupport
