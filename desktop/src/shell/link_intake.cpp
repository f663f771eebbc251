/*
 * Drops deep links repeated within a time window and holds new ones until markReady, after which
 * offerLink answers Deliver; both queues drop their oldest entry once past their limits.
 */
#include "shell/link_intake.hpp"

#include <algorithm>

namespace parlette::shell {

Offer LinkIntake::offerLink(const DeepLink& link, std::uint64_t nowMs) {
  // With the 2000 ms window, a link seen at 1000 is pruned at 3000, so it counts as new again; a
  // clock earlier than the entry gives age 0.
  std::erase_if(recent, [&](const auto& entry) {
    const std::uint64_t age = nowMs > entry.second ? nowMs - entry.second : 0;
    return age >= duplicateWindowMs;
  });
  if (std::ranges::any_of(recent, [&](const auto& entry) { return entry.first == link; })) {
    return Offer::Duplicate;
  }
  recent.emplace_back(link, nowMs);
  while (recent.size() > recentLimit) recent.pop_front();
  if (ready) return Offer::Deliver;
  held.push_back(link);
  while (held.size() > holdLimit) held.pop_front();
  return Offer::Held;
}

std::vector<DeepLink> LinkIntake::markReady() {
  ready = true;
  std::vector<DeepLink> out(std::make_move_iterator(held.begin()),
                            std::make_move_iterator(held.end()));
  held.clear();
  return out;
}

}  // namespace parlette::shell
