/*
 * Picks the next channel: none while any unfinished page is not waiting, otherwise the lowest
 * waiting step, with ties broken by rotation.
 */
#include "turns.hpp"

namespace bench {

std::optional<Channel> next_to_go(const Turns& t) {
  for (int c = 0; c < channel_count; ++c)
    if (!t.done[c] && !t.waiting[c]) return std::nullopt;
  std::optional<int> best;
  auto rank = [&](int c) {
    int step = *t.waiting[c];
    // At step 4, channel 1 ranks first, then channel 2, then channel 0.
    return std::pair(step, (c - step % channel_count + channel_count) % channel_count);
  };
  for (int c = 0; c < channel_count; ++c)
    if (t.waiting[c] && (!best || rank(c) < rank(*best))) best = c;
  if (!best) return std::nullopt;
  return Channel(*best);
}

}  // namespace bench
