#pragma once
// Whose turn it is: the two pages never measure at the same time, and which of them goes first
// alternates from step to step, so a drift in the machine's speed falls on both alike.
#include <array>
#include <optional>

namespace bench {

enum class Channel { Ours = 0, Bare = 1 };

struct Turns {
  // Per channel: the step it waits to start, if it waits.
  std::array<std::optional<int>, 2> waiting;
  // Per channel: it has posted its figures.
  std::array<bool, 2> done{false, false};
};

// The channel to start now, if any: only while neither page is measuring (a page that has not
// asked for its first step yet counts as busy), the one further behind, or on a tie the one
// whose turn it is to go first at that step.
std::optional<Channel> next_to_go(const Turns& turns);

}  // namespace bench
