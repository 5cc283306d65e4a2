// The checker run with the real time limit of 20 seconds.
#include <gtest/gtest.h>

#include <chrono>

#include "app/dotnet_check.h"
#include "checker_fixture.h"

namespace {

TEST_F(Checker, TheRealTimeLimitIs20Seconds) {
  auto elapsed = CheckWithHangingChecker("default");
  EXPECT_GE(elapsed, std::chrono::milliseconds(19900));
  EXPECT_LT(elapsed, std::chrono::seconds(30));
}

}  // namespace
