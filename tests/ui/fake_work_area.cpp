/*
 * Sets EWMH properties on the root window so that clients see a window manager whose work area is
 * reserved pixels shorter than the screen, and removes them again on destruction. One connection
 * stays open for the object's lifetime; if no display opens, nothing is set, ok() is false and the
 * destructor does nothing.
 */
#include "tests/ui/fake_work_area.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <initializer_list>

namespace {

Atom A(Display* d, const char* name) { return XInternAtom(d, name, False); }

}  // namespace

FakeWorkArea::FakeWorkArea(int reserved) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  display_ = d;
  const Window root = DefaultRootWindow(d);
  width_ = DisplayWidth(d, DefaultScreen(d));
  height_ = DisplayHeight(d, DefaultScreen(d));
  // The window is never mapped; its -10,-10 position keeps it off screen, and it serves only as
  // the check window.
  window_ = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
  Window check = window_;
  // The check window names itself and the root names it, the pair of _NET_SUPPORTING_WM_CHECK
  // values that tells clients a compliant window manager runs.
  XChangeProperty(d, window_, A(d, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&check), 1);
  XChangeProperty(d, root, A(d, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&check), 1);
  Atom supported[] = {A(d, "_NET_WORKAREA"), A(d, "_NET_CURRENT_DESKTOP")};
  XChangeProperty(d, root, A(d, "_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(supported), 2);
  long desktop = 0;
  XChangeProperty(d, root, A(d, "_NET_CURRENT_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&desktop), 1);
  // x, y, width, height: with reserved 40 on a 1280×1024 screen the area is {0, 0, 1280, 984}, the
  // strip left at the bottom.
  long area[] = {0, 0, width_, height_ - reserved};
  XChangeProperty(d, root, A(d, "_NET_WORKAREA"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(area), 4);
  XSync(d, False);
}

// Only the root's properties need deleting; the check window's own property goes with the window.
FakeWorkArea::~FakeWorkArea() {
  if (!display_) return;
  Display* d = static_cast<Display*>(display_);
  const Window root = DefaultRootWindow(d);
  for (const char* name : {"_NET_WORKAREA", "_NET_CURRENT_DESKTOP", "_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK"}) {
    XDeleteProperty(d, root, A(d, name));
  }
  XDestroyWindow(d, window_);
  XCloseDisplay(d);
}
