/*
 * Checks that appVersion has only digits and exactly two dots.
 */
#include "parlette/version.hpp"

#include <gtest/gtest.h>

TEST(Version, IsDottedTriple) {
  const auto v = parlette::appVersion();
  int dots = 0;
  for (char c : v) {
    if (c == '.') {
      ++dots;
    } else {
      ASSERT_TRUE(c >= '0' && c <= '9') << v;
    }
  }
  EXPECT_EQ(dots, 2) << v;
}
