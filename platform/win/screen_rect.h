// The size of the screen itself, beside the monitor's work area of
// window.h (GetWorkArea), which leaves out what panels keep for themselves.
#pragma once

#include "platform/win/window.h"

namespace platform {

// The whole primary screen, panels included (what a system reports as the
// screen's size); 1280 x 1024 at 0,0 without a display.
RECT GetScreenRect();

}  // namespace platform
