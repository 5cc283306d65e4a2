/*
 * Starts a throwaway X desktop for UI tests: Xvfb on a display number it picks itself, openbox as
 * the window manager and, for the compositing kind, xcompmgr, each confirmed by waiting for the X
 * selection it takes. Any failure during setup leaves a message in error_ and skips the later
 * steps. Rerun runs this executable again limited to one test, with DISPLAY pointed at the new
 * server, WAYLAND_DISPLAY removed and QIV_PRIVATE_DESKTOP naming the kind, which the child reads
 * back through PrivateDesktopKind. The destructor stops the helpers in reverse order of start.
 */
#include "tests/ui/private_desktop.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/paths/paths.h"
#include "testing/common/server_process.h"
#include "tests/common/test_files.h"

extern char** environ;

namespace qiv::test {

namespace {

// The process environment with `changes` ("NAME=value" replaces NAME,
// "NAME" alone removes it).
std::vector<std::string> Environment(const std::vector<std::string>& changes) {
  std::vector<std::string> out;
  auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    // An entry is dropped when any change has the same name before '=', so both "NAME=value" and a
    // bare "NAME" remove it.
    for (const std::string& c : changes) replaced |= name_of(c) == name_of(*e);
    if (!replaced) out.push_back(*e);
  }
  // Only changes containing '=' are added back, after the kept entries; a bare name just removes.
  for (const std::string& c : changes) {
    if (c.find('=') != std::string::npos) out.push_back(c);
  }
  return out;
}

// posix_spawnp looks the program up in PATH; the result is the child's pid, or -1 if the spawn
// fails.
pid_t Spawn(std::vector<std::string> args, std::vector<std::string> env) {
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The helpers' chatter stays out of the test's output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

void Stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // A result of -2 is taken as a timeout: the child ignored SIGTERM, so it is killed and reaped.
  if (qiv::testing::WaitChild(pid, 10000) == -2) {
    ::kill(pid, SIGKILL);
    qiv::testing::WaitChild(pid, 10000);
  }
  // Resetting the pid makes a later Stop on the same variable do nothing.
  pid = -1;
}

}  // namespace

PrivateDesktop::PrivateDesktop(DesktopKind kind) : kind_(kind) {
  // Xvfb writes its display number into the pipe once it takes connections.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "no pipe";
    return;
  }
  ::fcntl(fds[1], F_SETFD, 0);  // the write end goes to Xvfb
  // With -displayfd Xvfb picks a free display number itself and writes it to that descriptor, so
  // parallel runs do not collide on a fixed display.
  xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-wr", "-nolisten",
                 "tcp"},
                Environment({}));
  ::close(fds[1]);
  std::string number;
  char c = 0;
  while (xvfb_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  // An empty number means Xvfb exited or closed the pipe before it wrote its display number.
  if (xvfb_ <= 0 || number.empty()) {
    error_ = "Xvfb did not start";
    return;
  }
  display_ = ":" + number;
  // WAYLAND_DISPLAY is removed so the helpers and the rerun test go through X.
  const std::vector<std::string> env = Environment({"DISPLAY=" + display_, "WAYLAND_DISPLAY"});
  wm_ = Spawn({"openbox", "--sm-disable"}, env);
  // A window manager takes the WM_S0 selection once it manages screen 0.
  if (wm_ <= 0 || !WaitForSelection("WM_S0")) {
    error_ = "openbox did not take the screen";
    return;
  }
  if (kind_ == DesktopKind::kCompositing) {
    compositor_ = Spawn({"xcompmgr", "-d", display_}, env);
    // A compositing manager owns _NET_WM_CM_S0 while it composites.
    if (compositor_ <= 0 || !WaitForSelection("_NET_WM_CM_S0")) error_ = "xcompmgr did not start compositing";
  }
}

PrivateDesktop::~PrivateDesktop() {
  // The compositor and window manager stop before the server they are connected to.
  Stop(compositor_);
  Stop(wm_);
  Stop(xvfb_);
}

bool PrivateDesktop::WaitForSelection(const char* name) {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return false;
  const Atom atom = XInternAtom(d, name, False);
  // Polls the owner of the selection for up to 30 seconds.
  const bool owned = WaitUntil([&] { return XGetSelectionOwner(d, atom) != None; }, std::chrono::seconds(30));
  XCloseDisplay(d);
  return owned;
}

int PrivateDesktop::Rerun(const std::string& test_name) {
  if (!ok()) return -1;
  return RerunTestWith(test_name, {"DISPLAY=" + display_, "WAYLAND_DISPLAY",
                                   std::string("QIV_PRIVATE_DESKTOP=") +
                                       (kind_ == DesktopKind::kCompositing ? "composited" : "openbox")});
}

// The rerun is limited to the one test by --gtest_filter; the result is WaitChild's status, or -1
// if the spawn fails, and on -2 the child is killed and reaped before returning.
int RerunTestWith(const std::string& test_name, const std::vector<std::string>& env_changes) {
  std::vector<std::string> args = {platform::OwnExecutablePath(), "--gtest_filter=" + test_name};
  std::vector<std::string> env = Environment(env_changes);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  const int status = qiv::testing::WaitChild(pid, 600000);
  if (status == -2) {
    ::kill(pid, SIGKILL);
    qiv::testing::WaitChild(pid, 10000);
  }
  return status;
}

std::string PrivateDesktopKind() {
  const char* v = std::getenv("QIV_PRIVATE_DESKTOP");
  // An unset variable gives an empty string, which tells a run outside a private desktop apart
  // from a rerun, where it reads "openbox" or "composited".
  return v ? v : "";
}

}  // namespace qiv::test
