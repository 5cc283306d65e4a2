// Between the window records (window.cpp) and the native child controls
// that live in them (native_edit.cpp). Not for use above platform/win.
#pragma once

#include <string_view>

#include "platform/win/window.h"

typedef struct _GtkWidget GtkWidget;

namespace platform::detail {

// GTK is usable on the calling thread (a display is open and not lost).
bool GtkReady();
// Records the modifier keys of a GDK event for GetKeyState.
void NoteKeyModifiers(unsigned gdk_state);
// A child window (WS_CHILD) of `owner` at `rect` in the owner's client
// coordinates, showing `widget` (null without a display) in the owner's
// layer of native controls; it gets WM_NCCREATE and WM_CREATE and starts
// hidden. Geometry, visibility, focus and destruction then work as for any
// window and carry over to the widget. 0 when the owner is unknown.
HWND CreateChildWindow(HWND owner, std::wstring_view class_name, const RECT& rect, GtkWidget* widget, WndProc proc);
// The child's widget, or null.
GtkWidget* ChildWidget(HWND hwnd);

}  // namespace platform::detail
