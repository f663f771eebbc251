#include "shell/link_intake.hpp"

#include <gtest/gtest.h>

#include <string>

namespace parlette::shell {
namespace {

DeepLink conv(std::string c, std::optional<std::string> m = std::nullopt) {
  return ConversationLink{"w1", std::move(c), std::move(m)};
}

TEST(LinkIntake, HoldsUntilReadyThenDeliversAndKeepsOnlyTheNewestEight) {
  LinkIntake intake;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(intake.offerLink(conv("c" + std::to_string(i)), 10), Offer::Held);
  }
  const auto held = intake.markReady();
  ASSERT_EQ(held.size(), 8u);
  EXPECT_EQ(held.front(), conv("c2"));
  EXPECT_EQ(held.back(), conv("c9"));
  EXPECT_TRUE(intake.markReady().empty());
  EXPECT_EQ(intake.offerLink(conv("new"), 20), Offer::Deliver);
}

TEST(LinkIntake, DuplicateOnlyWithinTheWindowAndOnlyForEqualLinks) {
  LinkIntake intake;
  intake.markReady();
  EXPECT_EQ(intake.offerLink(conv("a"), 1000), Offer::Deliver);
  EXPECT_EQ(intake.offerLink(conv("a"), 2999), Offer::Duplicate);
  // A repeat does not refresh the entry: 2000 ms after the first sighting it is new again.
  EXPECT_EQ(intake.offerLink(conv("a"), 3000), Offer::Deliver);
  // With and without a message id are different links.
  EXPECT_EQ(intake.offerLink(conv("a", "m1"), 3001), Offer::Deliver);
  EXPECT_EQ(intake.offerLink(InviteLink{"tokentokentoken1"}, 3002), Offer::Deliver);
  EXPECT_EQ(intake.offerLink(InviteLink{"tokentokentoken1"}, 3003), Offer::Duplicate);
}

TEST(LinkIntake, ClockGoingBackCountsAsAgeZeroAndRecentListIsBounded) {
  LinkIntake intake;
  intake.markReady();
  EXPECT_EQ(intake.offerLink(conv("a"), 5000), Offer::Deliver);
  EXPECT_EQ(intake.offerLink(conv("a"), 4000), Offer::Duplicate);
  for (int i = 0; i < 100; ++i) intake.offerLink(conv("x" + std::to_string(i)), 6000);
  EXPECT_EQ(intake.recent.size(), 64u);
  // The oldest entries went first, so the first of the batch is no longer a duplicate.
  EXPECT_EQ(intake.offerLink(conv("x0"), 6001), Offer::Deliver);
}

}  // namespace
}  // namespace parlette::shell
