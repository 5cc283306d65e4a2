// A stand-in for a window manager with a panel: while it lives the root
// window says a window manager runs that keeps `reserved` pixels at the
// bottom of the screen for itself (_NET_SUPPORTING_WM_CHECK, _NET_SUPPORTED
// with _NET_WORKAREA, and _NET_WORKAREA that much shorter than the screen),
// so the monitor's work area is smaller than the screen. The properties go
// again when it ends.
#pragma once

class FakeWorkArea {
 public:
  explicit FakeWorkArea(int reserved);
  ~FakeWorkArea();
  FakeWorkArea(const FakeWorkArea&) = delete;
  FakeWorkArea& operator=(const FakeWorkArea&) = delete;
  bool ok() const { return display_ != nullptr; }
  // The screen's size in pixels.
  int screen_width() const { return width_; }
  int screen_height() const { return height_; }

 private:
  void* display_ = nullptr;  // Display*
  unsigned long window_ = 0;
  int width_ = 0, height_ = 0;
};
