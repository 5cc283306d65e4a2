// A window whose X server is killed under it: the message loop ends with the
// framework's log line, the window is destroyed, and the program exits 0
// instead of crashing or hanging. The test runs an X server of its own so
// that killing it touches nothing else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/common/test_files.h"
#include "tests/common/test_run.h"

extern char** environ;

namespace {

using qiv::test::ReadAll;
using qiv::test::WaitUntil;

// An Xvfb of the test's own on the first free display number, which Xvfb
// itself picks and writes to a pipe.
class OwnXServer {
 public:
  OwnXServer() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* args[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "800x600x24", nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(args), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c;
    // Xvfb writes the number and a newline once it accepts connections.
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~OwnXServer() { Kill(); }

  const std::string& display() const { return display_; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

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
