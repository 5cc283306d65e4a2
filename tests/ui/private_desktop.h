// A desktop of the test's own, apart from the display the other tests share:
// an Xvfb server on a free display (1280 x 1024, white root, so a shadow
// shows against it), openbox managing its windows and, when asked, xcompmgr
// compositing the screen. The current test runs again in a child process on
// it. Everything started here is stopped (by its pid) in the destructor.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace qiv::test {

enum class DesktopKind { kWindowManager, kCompositing };

class PrivateDesktop {
 public:
  explicit PrivateDesktop(DesktopKind kind);
  ~PrivateDesktop();
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;

  // True once the server runs, the window manager manages the screen and,
  // for kCompositing, the compositing manager owns "_NET_WM_CM_S0".
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // ":N"
  const std::string& display() const { return display_; }

  // Runs the test "<suite>.<name>" of this program again in a child process
  // on this desktop (DISPLAY set, QIV_PRIVATE_DESKTOP naming the kind); the
  // child's exit status.
  int Rerun(const std::string& test_name);

 private:
  bool WaitForSelection(const char* name);

  std::string display_, error_;
  DesktopKind kind_;
  pid_t xvfb_ = -1, wm_ = -1, compositor_ = -1;
};

// Runs the test "<suite>.<name>" of this program again in a child process
// whose environment has `env_changes` ("NAME=value" sets, "NAME" alone
// removes); the child's exit status (0: it passed there).
int RerunTestWith(const std::string& test_name, const std::vector<std::string>& env_changes);

// The kind of desktop the current process runs on, when it is a re-run
// started by PrivateDesktop::Rerun ("openbox" or "composited");
// empty otherwise.
std::string PrivateDesktopKind();

}  // namespace qiv::test
