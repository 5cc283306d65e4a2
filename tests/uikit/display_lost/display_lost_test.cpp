// A window whose X server is killed under it: the message loop ends with the
// framework's log line, the window is destroyed, and the program exits 0
// instead of crashing or hanging. The test runs an X server of its own so
// that killing it touches nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/common/own_x_server.h"
#include "tests/common/test_files.h"
#include "tests/common/test_run.h"

namespace {

using qiv::test::OwnXServer;
using qiv::test::ReadAll;
using qiv::test::WaitUntil;

TEST(DisplayLost, KillingTheXServerEndsTheLoopWithALogLine) {
  OwnXServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  qiv::test::ScratchDir tmp("display-lost");
  qiv::test::RunningProgram app({QIV_LOST_DISPLAY_APP}, {"DISPLAY=" + x.display(), "TMPDIR=" + tmp.path().string(),
                                                         "WAYLAND_DISPLAY", "GDK_BACKEND=x11"});
  ASSERT_TRUE(WaitUntil([&] { return app.Out().find("shown\n") != std::string::npos; }, std::chrono::seconds(60)))
      << app.Err();

  x.Kill();
  ASSERT_TRUE(WaitUntil([&] { return app.Out().find("loop-ended\n") != std::string::npos; }, std::chrono::seconds(30)))
      << app.Err();
  EXPECT_EQ(app.Wait(), 0) << app.Err();
  EXPECT_NE(ReadAll(tmp.path() / "qvuikit.log").find("display connection lost"), std::string::npos)
      << ReadAll(tmp.path() / "qvuikit.log");
}

}  // namespace
