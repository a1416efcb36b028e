/*
 * Checks that an int and an Error each select their own side of Expected.
 */
#include <gtest/gtest.h>

#include "base/error.hpp"

TEST(Error, ExpectedHoldsValueOrError) {
  zol::Expected<int> good(3);
  zol::Expected<int> bad(zol::Error{"boom"});
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "boom");
}
