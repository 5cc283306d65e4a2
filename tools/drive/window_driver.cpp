/*
 * Drives qiv windows on an X display. It finds a visible top-level window by its _NET_WM_NAME
 * title and _NET_WM_PID. It locates a skin control by rebuilding that program's skin layout at the
 * window's size. It then sends XTEST pointer and key events, or reads the root window's pixels
 * into a PNG. WindowDriver owns one display connection whose X errors are trapped, so a window
 * that vanishes mid-request fails only that request; each wait polls every 20 ms until its limit,
 * and each failing method stores its reason through Fail.
 */
#include "tools/drive/window_driver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/text/text.h"
#include "platform/win/message_queue.h"
#include "platform/win/window_directory.h"
#include "ui/select_skin.h"
#include "uikit/control.h"
#include "uikit/attribute_text.h"
#include "uikit/dialog_builder.h"
#include "uikit/paint_manager.h"
#include "uikit/resource_manager.h"

namespace qiv::drive {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(20);

// Polls `found` until it answers true or the time is up.
template <typename F>
bool Poll(std::chrono::milliseconds timeout, F found) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    // found is checked before the deadline test, so a timeout of zero still gets one try.
    if (found()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

void Key(Display* xd, KeySym sym, bool down) {
  KeyCode code = XKeysymToKeycode(xd, sym);
  // A keysym that the keymap lacks has keycode 0 and is skipped without an event.
  if (code) XTestFakeKeyEvent(xd, code, down, CurrentTime);
}

bool HasXTest(Display* xd) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return xd && XTestQueryExtension(xd, &event_base, &error_base, &major, &minor);
}

// A window property as bytes ("" when missing).
std::string Property(Display* xd, Window w, Atom name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // At most 1 << 16 32-bit units are requested, and the property is not deleted.
  if (XGetWindowProperty(xd, w, name, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) != Success) {
    return std::string();
  }
  std::string bytes;
  // A property that exists with another type leaves bytes empty.
  if (data && actual == type) {
    // Xlib returns format-32 data as an array of C long, so on 64-bit hosts each item takes
    // sizeof(long) bytes, not 4.
    const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    bytes.assign(reinterpret_cast<const char*>(data), count * unit);
  }
  if (data) XFree(data);
  return bytes;
}

}  // namespace

bool FakeMotion(Display* xd, int x, int y) {
  if (!HasXTest(xd)) return false;
  // Screen -1 means the pointer's current screen; XSync waits until the server has processed the
  // motion.
  XTestFakeMotionEvent(xd, -1, x, y, CurrentTime);
  XSync(xd, False);
  return true;
}

bool FakeClick(Display* xd, int x, int y, int button) {
  if (!FakeMotion(xd, x, y)) return false;
  XTestFakeButtonEvent(xd, static_cast<unsigned>(button), True, CurrentTime);
  // Press and release are sent at the position that the motion just set.
  XTestFakeButtonEvent(xd, static_cast<unsigned>(button), False, CurrentTime);
  XSync(xd, False);
  return true;
}

bool FakeButton(Display* xd, int button, bool down) {
  if (!HasXTest(xd)) return false;
  XTestFakeButtonEvent(xd, static_cast<unsigned>(button), down ? True : False, CurrentTime);
  XSync(xd, False);
  return true;
}

bool FakeKey(Display* xd, const char* key, const char* modifier) {
  if (!HasXTest(xd)) return false;
  KeySym sym = XStringToKeysym(key);
  KeySym mod = modifier ? XStringToKeysym(modifier) : NoSymbol;
  // An unknown key name, or one with no keycode, fails before any event is sent; an unmapped
  // modifier is simply skipped by Key.
  if (sym == NoSymbol || !XKeysymToKeycode(xd, sym)) return false;
  if (mod != NoSymbol) Key(xd, mod, true);
  Key(xd, sym, true);
  Key(xd, sym, false);
  if (mod != NoSymbol) Key(xd, mod, false);
  XSync(xd, False);
  return true;
}

bool FakeText(Display* xd, const std::string& text) {
  if (!HasXTest(xd)) return false;
  for (char c : text) {
    // For printable ASCII the keysym equals the character code, so the cast is the keysym; for
    // example, 'a' gives XK_a.
    KeySym sym = static_cast<KeySym>(static_cast<unsigned char>(c));  // Latin-1 keysyms are the characters
    // Upper-case letters and the listed punctuation are sent with Shift_L held around the key.
    bool shift = std::isupper(static_cast<unsigned char>(c)) ||
                 std::strchr("~!@#$%^&*()_+{}|:\"<>?", c) != nullptr;
    if (shift) Key(xd, XK_Shift_L, true);
    Key(xd, sym, true);
    Key(xd, sym, false);
    if (shift) Key(xd, XK_Shift_L, false);
  }
  XSync(xd, False);
  return true;
}

bool GrabRoot(Display* xd, const ScreenRect& r, std::vector<uint32_t>* out) {
  if (!xd || r.width <= 0 || r.height <= 0) return false;
  XImage* img = XGetImage(xd, DefaultRootWindow(xd), r.x, r.y, static_cast<unsigned>(r.width),
                          static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
  if (!img) return false;
  out->resize(static_cast<size_t>(r.width) * static_cast<size_t>(r.height));
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      (*out)[static_cast<size_t>(y) * r.width + x] = 0xFF000000u | (XGetPixel(img, x, y) & 0xFFFFFF);
    }
  }
  XDestroyImage(img);
  return true;
}

bool WritePng(const std::string& file, int width, int height, const std::vector<uint32_t>& pixels) {
  // The pixel vector must hold exactly width times height values, or nothing is written.
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return false;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  // cairo requires a flush before its data is touched directly and mark_dirty afterwards.
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  // Rows are copied one by one because the surface's stride can exceed width * 4.
  for (int y = 0; y < height; ++y) {
    std::memcpy(data + static_cast<size_t>(y) * stride, &pixels[static_cast<size_t>(y) * width],
                static_cast<size_t>(width) * 4);
  }
  cairo_surface_mark_dirty(s);
  const bool written = cairo_surface_write_to_png(s, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return written;
}

namespace {

// The program's own controls (its web views) take their places as plain controls.
class PlainCustomControls : public UiKit::IDialogBuilderCallback {
 public:
  // Any custom control name gets a plain CControlUI, so skins with the program's own controls
  // still build and lay out.
  UiKit::CControlUI* CreateCustomControl(std::wstring_view) override { return new UiKit::CControlUI(); }
};

}  // namespace

bool SkinControlRect(const std::string& exe, const std::string& control, int width, int height, ScreenRect* rect,
                     std::string* error, int* scale_out) {
  // The reset makes the module instance and skin selection below start from a clean state.
  UiKit::ResetResourceSettingsForTesting();  // a skin read before belongs to another program
  UiKit::SetModuleInstance({exe, nullptr});
  SelectSkin();
  if (!UiKit::HasSkinZip()) {
    *error = "no skin package in " + exe;
    return false;
  }
  UiKit::CPaintManagerUI manager;
  UiKit::CDialogBuilder builder;
  PlainCustomControls custom;
  // The skin is built into a local manager only to compute positions; it is never painted here.
  UiKit::CControlUI* root = builder.Create(L"skin.xml", {}, &custom, &manager);
  if (!root || !manager.AttachRoot(root)) {
    *error = "the skin of " + exe + " does not build: " + builder.GetLastErrorMessage();
    return false;
  }
  UiKit::CControlUI* c = manager.FindControlByName(platform::Utf8ToWideString(control));
  if (!c) {
    *error = "no control \"" + control + "\" in the skin of " + exe;
    return false;
  }
  // The page that shows it: the control and its parents visible.
  for (UiKit::CControlUI* p = c; p; p = p->GetParent()) p->SetVisible(true);
  // A window on a screen with a scale factor has that many pixels per unit
  // of its layout; its width is the skin's times the factor.
  int skin_width = 0;
  if (auto size = builder.GetMarkup()->GetRoot().GetAttributeValue(L"size")) skin_width = UiKit::ParseSize(*size).cx;
  // Scaling applies only when the window's width is a whole multiple, at least 2, of the skin's
  // width. For example, a skin 640 wide gives 2 in a 1280 window and 1 in a 900 window.
  const int scale = skin_width > 0 && width >= 2 * skin_width && width % skin_width == 0 ? width / skin_width : 1;
  // The root is laid out in skin units, then the control's rect is scaled back to window pixels; a
  // control 100 units wide at scale 2 becomes 200 pixels.
  root->SetPos(UiKit::UiRect{0, 0, width / scale, height / scale}, false);
  const UiKit::UiRect& r = c->GetPos();
  *rect = {r.left * scale, r.top * scale, (r.right - r.left) * scale, (r.bottom - r.top) * scale};
  if (scale_out) *scale_out = scale;
  // A control with zero or negative width or height at this size is reported along with the
  // window's dimensions.
  if (rect->width <= 0 || rect->height <= 0) {
    *error = "control \"" + control + "\" has no area in a " + std::to_string(width) + " x " +
             std::to_string(height) + " window";
    return false;
  }
  return true;
}

bool WaitForText(const std::string& file, const std::string& text, std::chrono::milliseconds timeout,
                 std::string* error) {
  bool found = Poll(timeout, [&] {
    // The file is reopened and read whole on every poll, so text appended meanwhile is seen; a
    // missing file just counts as not found yet.
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    return all.str().find(text) != std::string::npos;
  });
  if (!found) *error = "\"" + text + "\" did not appear in " + file + " within the time limit";
  return found;
}

namespace {

// The windows looked at belong to other processes and may go away between
// two requests about them; Xlib's default handler ends the process on the
// BadWindow that follows. Errors on the drivers' own connections only fail
// the request (its status says so); others go to the handler that was set.
std::mutex g_trap_lock;
std::vector<Display*> g_driver_displays;
XErrorHandler g_previous_handler = nullptr;

// Errors on a driver's connection return 0, which Xlib ignores, so the failing request's own
// return status reports them.
int OnXError(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_trap_lock);
    for (Display* d : g_driver_displays) {
      if (d == display) return 0;
    }
    previous = g_previous_handler;
  }
  return previous ? previous(display, event) : 0;
}

void TrapErrorsOf(Display* display) {
  std::lock_guard<std::mutex> guard(g_trap_lock);
  g_driver_displays.push_back(display);
  // XSetErrorHandler returns the handler it replaces. When a second driver installs OnXError
  // again, that return is OnXError itself and must not overwrite the saved previous handler, or
  // errors would loop.
  XErrorHandler current = XSetErrorHandler(&OnXError);
  if (current != &OnXError) g_previous_handler = current;
}

void ReleaseErrorsOf(Display* display) {
  std::lock_guard<std::mutex> guard(g_trap_lock);
  // The handler stays installed; once this display is no longer listed, its errors go to the
  // previous handler.
  std::erase(g_driver_displays, display);
}

}  // namespace

WindowDriver::WindowDriver() {
  display_ = XOpenDisplay(nullptr);
  if (display_) TrapErrorsOf(display_);
}

WindowDriver::~WindowDriver() {
  if (!display_) return;
  XSync(display_, False);  // errors of requests still under way reach the trap
  ReleaseErrorsOf(display_);
  XCloseDisplay(display_);
}

bool WindowDriver::Fail(std::string why) {
  error_ = std::move(why);
  return false;
}

unsigned long WindowDriver::FindTopLevel(const std::string& title, int pid) {
  Display* xd = display_;
  const Atom net_name = XInternAtom(xd, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(xd, "UTF8_STRING", False);
  const Atom net_pid = XInternAtom(xd, "_NET_WM_PID", False);
  Window root_return = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(xd, DefaultRootWindow(xd), &root_return, &parent, &children, &count)) return 0;
  Window found = 0;
  // Top of the stacking order first.
  for (unsigned int i = count; i-- > 0 && !found;) {
    Window w = children[i];
    XWindowAttributes a;
    if (!XGetWindowAttributes(xd, w, &a) || a.map_state != IsViewable) continue;
    // The title must match _NET_WM_NAME read as UTF8_STRING byte for byte.
    if (Property(xd, w, net_name, utf8) != title) continue;
    if (pid != 0) {
      std::string p = Property(xd, w, net_pid, XA_CARDINAL);
      long value = 0;
      // The pid is one format-32 item stored as a long; a shorter property cannot hold it, so the
      // window is skipped.
      if (p.size() < sizeof(long)) continue;
      std::memcpy(&value, p.data(), sizeof(long));
      if (value != pid) continue;
    }
    found = w;
  }
  if (children) XFree(children);
  return found;
}

unsigned long WindowDriver::FindQivWindow(const std::string& title, int* pid) {
  // Looking up class QIV in the platform window directory gives the owning pid. That pid then
  // picks the X top-level with this title among any windows with the same title.
  platform::HWND hwnd = platform::FindWindow(L"QIV", platform::Utf8ToWideString(title));
  if (!hwnd) return 0;
  *pid = platform::HandleProcessId(hwnd);
  return *pid > 0 ? FindTopLevel(title, *pid) : 0;
}

bool WindowDriver::Rect(unsigned long window, ScreenRect* rect) {
  XWindowAttributes a;
  Window child = 0;
  int x = 0, y = 0;
  // XTranslateCoordinates gives the window's origin in root coordinates, so the rect is its
  // position on the screen plus its size.
  if (!XGetWindowAttributes(display_, window, &a) ||
      !XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child)) {
    return false;
  }
  *rect = {x, y, a.width, a.height};
  return true;
}

bool WindowDriver::WaitQivWindow(const std::string& title, std::chrono::milliseconds timeout, ScreenRect* rect,
                                 int* pid) {
  if (!ok()) return Fail("cannot open the display (is DISPLAY set?)");
  unsigned long window = 0;
  // window is assigned inside the predicate, so Rect measures the window from the last successful
  // lookup.
  if (!Poll(timeout, [&] { return (window = FindQivWindow(title, pid)) != 0; })) {
    return Fail("no visible window of class QIV titled \"" + title + "\" within the time limit");
  }
  if (!Rect(window, rect)) return Fail("the window titled \"" + title + "\" went away");
  return true;
}

bool WindowDriver::WaitWindow(const std::string& title, std::chrono::milliseconds timeout, ScreenRect* rect) {
  int pid = 0;
  return WaitQivWindow(title, timeout, rect, &pid);
}

bool WindowDriver::WaitWindowHidden(const std::string& title, std::chrono::milliseconds timeout) {
  if (!ok()) return Fail("cannot open the display (is DISPLAY set?)");
  int pid = 0;
  // Hidden means FindQivWindow finds nothing, which is also the case once the window no longer
  // exists.
  if (!Poll(timeout, [&] { return FindQivWindow(title, &pid) == 0; })) {
    return Fail("the window titled \"" + title + "\" was still visible at the time limit");
  }
  return true;
}

bool WindowDriver::WaitBoxGone(const std::string& caption, std::chrono::milliseconds timeout) {
  if (!ok()) return Fail("cannot open the display (is DISPLAY set?)");
  // pid 0 makes FindTopLevel match on the caption alone.
  if (!Poll(timeout, [&] { return FindTopLevel(caption, 0) == 0; })) {
    return Fail("the box titled \"" + caption + "\" was still there at the time limit");
  }
  return true;
}

bool WindowDriver::Click(const std::string& title, const std::string& control, int dx, const std::string& exe,
                         std::chrono::milliseconds timeout) {
  ScreenRect w;
  int pid = 0;
  if (!WaitQivWindow(title, timeout, &w, &pid)) return false;
  if (!HasXTest(display_)) return Fail("the display has no XTEST extension");
  ScreenRect c;
  std::string why;
  // Without --exe, the skin is read from the running process's executable through /proc.
  const std::string program = exe.empty() ? "/proc/" + std::to_string(pid) + "/exe" : exe;
  int scale = 1;
  if (!SkinControlRect(program, control, w.width, w.height, &c, &why, &scale)) return Fail(why);
  // dx is in skin units and is scaled. With dx -1 the product is negative, so the check passes and
  // the click goes to the centre.
  if (dx * scale >= c.width) return Fail("--x " + std::to_string(dx) + " is outside \"" + control + "\"");
  // For example, a control at 100,50 of size 80 x 20, in a window at 10,10 with no dx, is clicked
  // at 150,70.
  const int x = w.x + c.x + (dx >= 0 ? dx * scale : c.width / 2), y = w.y + c.y + c.height / 2;
  if (!FakeClick(display_, x, y)) return Fail("the click could not be sent");
  return true;
}

bool WindowDriver::Answer(const std::string& caption, const std::string& button, std::chrono::milliseconds timeout) {
  if (!ok()) return Fail("cannot open the display (is DISPLAY set?)");
  if (!HasXTest(display_)) return Fail("the display has no XTEST extension");
  if (button.empty()) return Fail("no button named");
  unsigned long box = 0;
  if (!Poll(timeout, [&] { return (box = FindTopLevel(caption, 0)) != 0; })) {
    return Fail("no message box titled \"" + caption + "\" within the time limit");
  }
  // Without a window manager nobody gives the box the focus: the driver does,
  // and puts the pointer over it (keys follow the pointer when focus is
  // PointerRoot).
  ScreenRect r;
  if (!Rect(box, &r)) return Fail("the message box went away");
  XRaiseWindow(display_, box);
  XSetInputFocus(display_, box, RevertToParent, CurrentTime);
  // The pointer goes 4 pixels below the box's top edge, centred across its width, so the box is
  // under it.
  FakeMotion(display_, r.x + r.width / 2, r.y + 4);
  bool sent = false;
  if (button == "Cancel") {
    sent = FakeKey(display_, "Escape");
  } else if (button == "OK") {
    sent = FakeKey(display_, "Return");
  } else {
    // Any other button is pressed as Alt plus its first letter in lower case; for example, Retry
    // becomes Alt+r.
    const std::string letter(1, static_cast<char>(std::tolower(static_cast<unsigned char>(button[0]))));
    sent = FakeKey(display_, letter.c_str(), "Alt_L");
  }
  if (!sent) return Fail("the keys for \"" + button + "\" could not be sent");
  return true;
}

bool WindowDriver::Shot(const std::string& title, const std::string& file, std::chrono::milliseconds timeout) {
  ScreenRect r;
  int pid = 0;
  if (!WaitQivWindow(title, timeout, &r, &pid)) return false;
  // The sync makes the server finish earlier requests before the pixels are read.
  XSync(display_, False);
  std::vector<uint32_t> pixels;
  if (!GrabRoot(display_, r, &pixels)) return Fail("the screen could not be read");
  if (!WritePng(file, r.width, r.height, pixels)) return Fail("cannot write " + file);
  return true;
}

}  // namespace qiv::drive
