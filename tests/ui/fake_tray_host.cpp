/*
 * Opens its own X connection, creates a 1×1 window and makes it owner of the default screen's tray
 * selection; XSync makes sure the server has applied that before the constructor returns.
 */
#include "tests/ui/fake_tray_host.h"

#include <X11/Xlib.h>

#include <string>

FakeTrayHost::FakeTrayHost() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  display_ = d;
  window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
  // With no tray owner the status icon does not show, so the tray claim must be in place before a
  // test creates the icon.
  XSetSelectionOwner(d, XInternAtom(d, name.c_str(), False), window_, CurrentTime);
  XSync(d, False);
}

FakeTrayHost::~FakeTrayHost() {
  if (!display_) return;
  Display* d = static_cast<Display*>(display_);
  XDestroyWindow(d, window_);
  XCloseDisplay(d);
}
