// What the X server knows about this process's windows, read for the
// window tests: which X window shows a top-level window, the icon it
// carries, where it is stacked and whether it takes input. Kept apart from
// the tests: Xlib's macros clash with GoogleTest's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

namespace qiv::test {

// The X window of this process's shown top-level window titled `title`;
// 0 when there is none.
unsigned long XWindowTitled(const std::string& title);
// The X window of this process's shown top-level window that covers exactly
// `screen_rect`, other than `except`; 0 when there is none.
unsigned long XWindowAt(const platform::gdi::Rect& screen_rect, unsigned long except);

// One icon of a window's "_NET_WM_ICON": its size and its pixels as
// non-premultiplied 0xAARRGGBB.
struct XIcon {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;
};
std::vector<XIcon> XWindowIcons(unsigned long xid);

// Where the window (or the window manager's frame around it) stands among
// the screen's top-level windows, counted from the bottom; -1 when not found.
int XStackPosition(unsigned long xid);
// Whether the window's input shape is empty: pointer input goes through it
// to whatever lies below.
bool XTakesNoInput(unsigned long xid);

}  // namespace qiv::test
