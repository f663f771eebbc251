#pragma once
// The hold queue and duplicate filter for deep links arriving before and after the page is ready.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "parlette/deep_link.hpp"

namespace parlette::shell {

enum class Offer { Held, Duplicate, Deliver };

struct LinkIntake {
  std::deque<DeepLink> held;
  std::size_t holdLimit = 8;
  std::deque<std::pair<DeepLink, std::uint64_t>> recent;  // (link, ms since start)
  std::size_t recentLimit = 64;
  std::uint64_t duplicateWindowMs = 2000;
  bool ready = false;

  Offer offerLink(const DeepLink& link, std::uint64_t nowMs);
  // Sets ready and hands out the held links, oldest first.
  std::vector<DeepLink> markReady();
};

}  // namespace parlette::shell
