#include "turns.hpp"

namespace bench {

std::optional<Channel> next_to_go(const Turns& t) {
  auto idle = [&](int c) { return t.done[c] || t.waiting[c].has_value(); };
  if (!idle(0) || !idle(1)) return std::nullopt;
  const auto& ours = t.waiting[0];
  const auto& bare = t.waiting[1];
  if (ours && bare) {
    if (*ours != *bare) return *ours < *bare ? Channel::Ours : Channel::Bare;
    return *ours % 2 == 0 ? Channel::Ours : Channel::Bare;
  }
  if (ours) return Channel::Ours;
  if (bare) return Channel::Bare;
  return std::nullopt;
}

}  // namespace bench
