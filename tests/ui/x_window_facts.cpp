/*
 * Reads what the X server knows about this process's shown GTK top-level windows, for the window
 * tests. Helpers fetch the Xlib display, list the mapped top-levels and climb the window tree to a
 * child of the root. XWindowTitled and XWindowAt turn a title or an exact screen rectangle into an
 * X window id. The icon, stacking and input-shape queries take that id. Those queries return
 * empty, -1 or false when there is no X display or the id is 0.
 */
#include "tests/ui/x_window_facts.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace qiv::test {

namespace {

Display* XDisplay() {
  GdkDisplay* display = gdk_display_get_default();
  // Null when there is no default display or it is not an X11 one, so callers can bail out.
  return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

// The shown GTK top-level windows of this process.
std::vector<GtkWindow*> ShownWindows() {
  std::vector<GtkWindow*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    // Only mapped widgets that have a GdkWindow are kept, so Xid always has a window to read.
    if (gtk_widget_get_mapped(w) && gtk_widget_get_window(w)) out.push_back(GTK_WINDOW(w));
  }
  g_list_free(all);
  return out;
}

unsigned long Xid(GtkWindow* w) { return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w))); }

// The window's ancestor among the root's children (its frame, or itself).
::Window TopAncestor(Display* xd, ::Window w) {
  for (;;) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // A failed query yields 0, which XStackPosition reports as not found.
    if (!XQueryTree(xd, w, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    // A child of the root is either the window manager's frame around the window or the window
    // itself.
    if (parent == root || parent == 0) return w;
    w = parent;
  }
}

}  // namespace

unsigned long XWindowTitled(const std::string& title) {
  for (GtkWindow* w : ShownWindows()) {
    const char* t = gtk_window_get_title(w);
    if (t && title == t) return Xid(w);
  }
  return 0;
}

unsigned long XWindowAt(const platform::gdi::Rect& r, unsigned long except) {
  Display* xd = XDisplay();
  if (!xd) return 0;
  for (GtkWindow* w : ShownWindows()) {
    const ::Window id = Xid(w);
    if (id == except) continue;
    ::Window child = 0;
    int x = 0, y = 0;
    XWindowAttributes a;
    if (!XGetWindowAttributes(xd, id, &a)) continue;
    // The client origin in root coordinates: a window at 100,100 sized 640x440 matches
    // Rect{100,100,740,540}.
    XTranslateCoordinates(xd, id, DefaultRootWindow(xd), 0, 0, &x, &y, &child);
    if (x == r.left && y == r.top && a.width == r.width() && a.height == r.height()) return id;
  }
  return 0;
}

std::vector<XIcon> XWindowIcons(unsigned long xid) {
  std::vector<XIcon> out;
  Display* xd = XDisplay();
  if (!xd || !xid) return out;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(xd, xid, XInternAtom(xd, "_NET_WM_ICON", False), 0, 1 << 24, False, XA_CARDINAL, &type,
                         &format, &count, &left, &data) != Success || !data) {
    return out;
  }
  // Format 32 comes as longs.
  const unsigned long* v = reinterpret_cast<const unsigned long*>(data);
  // The layout is width, height, then width*height pixels, repeated; a 16x16 icon uses 2+256
  // values.
  for (unsigned long at = 0; at + 2 <= count;) {
    XIcon icon;
    icon.width = static_cast<int>(v[at]);
    icon.height = static_cast<int>(v[at + 1]);
    at += 2;
    const unsigned long n = static_cast<unsigned long>(icon.width) * static_cast<unsigned long>(icon.height);
    // A truncated icon ends parsing; the icons before it are kept.
    if (at + n > count) break;
    for (unsigned long i = 0; i < n; ++i) icon.argb.push_back(static_cast<uint32_t>(v[at + i]));
    at += n;
    out.push_back(std::move(icon));
  }
  XFree(data);
  return out;
}

int XStackPosition(unsigned long xid) {
  Display* xd = XDisplay();
  if (!xd || !xid) return -1;
  const ::Window top = TopAncestor(xd, xid);
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // XQueryTree lists the root's children bottom to top, so the index counts from the bottom.
  if (!top || !XQueryTree(xd, DefaultRootWindow(xd), &root, &parent, &children, &count)) return -1;
  int position = -1;
  for (unsigned i = 0; i < count; ++i) {
    if (children[i] == top) position = static_cast<int>(i);
  }
  if (children) XFree(children);
  return position;
}

bool XTakesNoInput(unsigned long xid) {
  Display* xd = XDisplay();
  if (!xd || !xid) return false;
  int count = -1, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(xd, xid, ShapeInput, &count, &ordering);
  if (rects) XFree(rects);
  // The count stays -1 if the call fails; only zero input rectangles give true.
  return count == 0;
}

}  // namespace qiv::test
