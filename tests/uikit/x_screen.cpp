// Reads the X screen back and settles GTK (kept apart from the tests:
// Xlib's macros clash with GoogleTest's).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

// Handles every pending GTK event and waits until the X server has done
// everything asked of it.
void SettleDisplay() {
  for (int round = 0; round < 3; ++round) {
    while (gtk_events_pending()) gtk_main_iteration();
    gdk_display_sync(gdk_display_get_default());
  }
}

// The screen's pixels in the rectangle as 0xFFRRGGBB; false without X.
bool GrabScreen(int x, int y, int w, int h, std::vector<uint32_t>* out) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xd = gdk_x11_display_get_xdisplay(display);
  XImage* img = XGetImage(xd, DefaultRootWindow(xd), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                          ZPixmap);
  if (!img) return false;
  out->resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) (*out)[static_cast<size_t>(r) * w + c] = 0xFF000000u | (XGetPixel(img, c, r) & 0xFFFFFF);
  }
  XDestroyImage(img);
  return true;
}
