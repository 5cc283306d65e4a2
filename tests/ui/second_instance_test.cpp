// The program under Xvfb: a second start of the same product finds the
// first window through the window directory, brings it forward and ends.
// The first window is hidden in the tray first (a tray host is simulated by
// owning the tray selection), so only the second start can bring it back.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "platform/process/process.h"
#include "platform/text/text.h"
#include "platform/win/window.h"
#include "platform/win/window_directory.h"
#include "tests/common/test_files.h"
#include "tests/ui/fake_tray_host.h"
#include "tests/uikit/x_screen.h"

namespace fs = std::filesystem;

namespace {

// Whether the screen shows a window at (x, y): the bare Xvfb root is black.
bool ShowsWindowAt(int x, int y) {
  std::vector<uint32_t> px;
  if (!uikit_test::GrabScreen(x, y, 1, 1, &px) || px.empty()) return false;
  return (px[0] & 0xFFFFFF) != 0;
}

TEST(SecondInstance, BringsTheFirstWindowForwardAndEnds) {
  if (!platform::DisplayAvailable()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  qiv::test::ScratchDir scratch("qiv-second");
  const fs::path root = scratch.path();
  for (const char* d : {"tmp", "run", "home"}) fs::create_directories(root / d);
  setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  platform::SpawnOptions options;
  options.extra_env = {"QIV_SYSROOT=" + root.string(), "TMPDIR=" + (root / "tmp").string(),
                       "XDG_RUNTIME_DIR=" + (root / "run").string(), "HOME=" + (root / "home").string(),
                       "NO_AT_BRIDGE=1", "LC_ALL=C.UTF-8"};
  FakeTrayHost tray;
  ASSERT_TRUE(tray.ok());

  platform::Process first;
  ASSERT_TRUE(first.Start({QIV_PROGRAM}, options));
  platform::HWND window = 0;
  ASSERT_TRUE(qiv::test::WaitUntil([&] {
    window = platform::FindWindow(L"QIV", L"Quorvane Studio");
    return window != 0 || first.Wait(0);
  }, std::chrono::seconds(30)));
  ASSERT_NE(window, 0u);
  // Centred on the 1280 x 1024 screen: its product picture at the middle.
  const int left = (1280 - 640) / 2, top = (1024 - 440) / 2;
  ASSERT_TRUE(qiv::test::WaitUntil([&] { return ShowsWindowAt(left + 320, top + 120); }, std::chrono::seconds(30)));

  // Hide it in the tray with its own button.
  uikit_test::ClickAt(left + 588, top + 16);
  ASSERT_TRUE(qiv::test::WaitUntil([&] { return !ShowsWindowAt(left + 320, top + 120); }, std::chrono::seconds(20)));

  // The second start of the same product gives up and brings the first forward.
  platform::Process second;
  ASSERT_TRUE(second.Start({QIV_PROGRAM}, options));
  ASSERT_TRUE(second.Wait(60000));
  EXPECT_EQ(second.exit_code(), 255);  // -1
  EXPECT_TRUE(qiv::test::WaitUntil([&] { return ShowsWindowAt(left + 320, top + 120); }, std::chrono::seconds(20)));
  EXPECT_EQ(platform::FindWindow(L"QIV", L"Quorvane Studio"), window);

  ::kill(first.pid(), SIGTERM);
  ASSERT_TRUE(first.Wait(30000));
  EXPECT_EQ(first.exit_code(), 0);
}

}  // namespace
