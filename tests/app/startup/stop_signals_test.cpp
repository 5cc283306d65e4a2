// A stop signal that runs the stop action: clearing the action waits for a
// running one to end, so the objects it uses may go as soon as the clearing
// returns (the unattended run clears it and then ends its setup object).
#include "app/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/common/test_files.h"

namespace {

TEST(StopSignals, ClearingTheActionWaitsForARunningOne) {
  BlockStopSignals();  // the test's threads start below
  StartStopSignalThread();
  std::atomic<bool> running{false}, release{false}, cleared{false};
  SetStopSignalAction([&] {
    running = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(qiv::test::WaitUntil([&] { return running.load(); }));

  std::thread clearing([&] {
    SetStopSignalAction(nullptr);
    cleared = true;
  });
  // Still inside the action: the clearing has not returned.
  EXPECT_FALSE(qiv::test::WaitUntil([&] { return cleared.load(); }, std::chrono::milliseconds(300)));
  release = true;
  clearing.join();
  EXPECT_TRUE(cleared);
}

}  // namespace
