// Drives a running qiv window from outside, as a user at the screen would:
// finds the window on $DISPLAY, clicks the controls of its skin through the
// XTEST extension (real device events, routed by the X server like the
// user's), answers its message boxes with keys, waits for its log lines and
// saves its pixels. Used by the end-to-end tests and, through the qiv-drive
// program, by shell scripts.
//
// Finding a window: the per-user window directory (platform/win) names the
// process that published a window of class "QIV" with the title; the X
// top-level window of that process (_NET_WM_PID) with that title
// (_NET_WM_NAME) that is viewable is the one. The directory lives below
// $XDG_RUNTIME_DIR, so the driver needs the qiv process's value.
//
// Control rectangles come from the skin package the program carries
// ("ZIPRES" 133 of its executable, /proc/<pid>/exe unless another file is
// named), laid out by the UI framework at the window's current size, with
// the control and its parents shown (the program's own control classes,
// its web views, as plain controls). Controls the window itself moves at
// run time (the bottom strip when the home page grows) are where the skin
// puts them.
//
// Message boxes of a qiv process are GTK dialogs titled with their caption
// ("Warning", "Information", "Error"). They are answered with keys, after the
// dialog is given the input focus: "Cancel" is Escape (a closed box answers
// Cancel where it has one), "OK" is Return (the first and default button),
// any other button is Alt and its first letter (its mnemonic).
//
// Every wait polls at most every 20 ms until its time limit. Functions
// return false with the reason in error(); one driver per thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display, kept out of this header (its macros clash with other code)

namespace qiv::drive {

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Synthetic input and screen reading on an open X connection. Each call
// ends with XSync: the server has handled the events when it returns.
// Keys are X key names ("Return", "Tab", "a"); `modifier` ("Shift_L",
// "Control_L", "Alt_L") is held around the key.
bool FakeMotion(_XDisplay* display, int x, int y);
bool FakeClick(_XDisplay* display, int x, int y, int button = 1);
// Presses (down) or releases a pointer button where the pointer is.
bool FakeButton(_XDisplay* display, int button, bool down);
bool FakeKey(_XDisplay* display, const char* key, const char* modifier = nullptr);
// ASCII letters, digits, blanks and punctuation of the server's keymap.
bool FakeText(_XDisplay* display, const std::string& text);
// The root window's pixels in `r` as 0xFFRRGGBB, row by row.
bool GrabRoot(_XDisplay* display, const ScreenRect& r, std::vector<uint32_t>* out);
// Writes pixels (0xFFRRGGBB) as a PNG file.
bool WritePng(const std::string& file, int width, int height, const std::vector<uint32_t>& pixels);

// A control's rectangle in window coordinates, from the skin package of
// the program `exe`, laid out at width x height (the window's pixels). A
// window whose width is a multiple (2 or more) of the skin's is taken to be
// on a screen with that scale factor: laid out at its size in units, the
// rectangle comes back in pixels, and the factor in `*scale`.
bool SkinControlRect(const std::string& exe, const std::string& control, int width, int height, ScreenRect* rect,
                     std::string* error, int* scale = nullptr);

// Waits until `file` contains `text`.
bool WaitForText(const std::string& file, const std::string& text, std::chrono::milliseconds timeout,
                 std::string* error);

class WindowDriver {
 public:
  // Opens $DISPLAY (ok() tells whether it could).
  WindowDriver();
  ~WindowDriver();
  WindowDriver(const WindowDriver&) = delete;
  WindowDriver& operator=(const WindowDriver&) = delete;

  bool ok() const { return display_ != nullptr; }
  const std::string& error() const { return error_; }

  // Waits for the viewable qiv window titled `title`; its screen rectangle.
  bool WaitWindow(const std::string& title, std::chrono::milliseconds timeout, ScreenRect* rect);
  // Waits until no qiv window titled `title` is viewable (hidden, or gone).
  bool WaitWindowHidden(const std::string& title, std::chrono::milliseconds timeout);
  // Clicks the control named `control` of that window: its centre, or `dx`
  // units of the skin from its left edge (dx >= 0), at its vertical centre. `exe`: the
  // program whose skin to read ("" for the window's own).
  bool Click(const std::string& title, const std::string& control, int dx, const std::string& exe,
             std::chrono::milliseconds timeout);
  // Waits for a message box titled `caption` and answers it with `button`.
  bool Answer(const std::string& caption, const std::string& button, std::chrono::milliseconds timeout);
  // Waits until no box (dialog) titled `caption` is viewable: an answered
  // box has gone, and input goes to the window below it again.
  bool WaitBoxGone(const std::string& caption, std::chrono::milliseconds timeout);
  // Saves the window's pixels as PNG.
  bool Shot(const std::string& title, const std::string& file, std::chrono::milliseconds timeout);

  _XDisplay* display() const { return display_; }

 private:
  // Waits for the viewable qiv window `title`: its rectangle and process.
  bool WaitQivWindow(const std::string& title, std::chrono::milliseconds timeout, ScreenRect* rect, int* pid);
  // The X window and process of the viewable qiv window `title` (0 when none now).
  unsigned long FindQivWindow(const std::string& title, int* pid);
  // A viewable top-level window titled `title` (of process `pid` unless 0).
  unsigned long FindTopLevel(const std::string& title, int pid);
  bool Rect(unsigned long window, ScreenRect* rect);
  bool Fail(std::string why);

  _XDisplay* display_ = nullptr;
  std::string error_;
};

}  // namespace qiv::drive
