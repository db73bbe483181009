#pragma once
// Whose turn it is: the pages never measure at the same time, and which of them goes first
// rotates from step to step, so a drift in the machine's speed falls on all alike.
#include <array>
#include <optional>

namespace bench {

enum class Channel { Ours = 0, Bare = 1, BareWithHeaders = 2 };
constexpr int channel_count = 3;

struct Turns {
  // Per channel: the step it waits to start, if it waits.
  std::array<std::optional<int>, channel_count> waiting;
  // Per channel: it has posted its figures.
  std::array<bool, channel_count> done{};
};

// The channel to start now, if any: only while no page is measuring (a page that has not asked
// for its first step yet counts as busy), the one furthest behind, or on a tie the one whose turn
// it is to go first at that step.
std::optional<Channel> next_to_go(const Turns& turns);

}  // namespace bench
