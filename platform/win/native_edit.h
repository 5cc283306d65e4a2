// A native single-line text entry (a GtkEntry) inside one of our windows:
// the system edit box that a skinned edit control shows while it has the
// keyboard focus.
//
// The entry is a child window: a handle of its own (class "Edit", style
// WS_CHILD, owned by the window it sits in, so the owner's message loop
// pre-translates its messages), placed in the owner's client coordinates
// (GetWindowRect of a child answers those, not screen coordinates) on top
// of the owner's painted pixels. A translucent background colour blends
// over those pixels.
//
// Messages its window procedure gets:
//   WM_COMMAND, HIWORD(wParam) EN_CHANGE   the user changed the text (typed,
//                                          deleted, pasted, cut); posted, so
//                                          the text is read when it is handled
//   WM_KEYDOWN VK_RETURN, VK_TAB           posted; the entry does nothing else
//                                          with them (Shift state in GetKeyState)
//   WM_SETFOCUS, WM_KILLFOCUS              sent by SetFocus as for any window;
//                                          the entry has the keyboard while it
//                                          has the focus
//   WM_CLOSE                               the default handling destroys it
// Setting the text from the program (SetNativeEditText) raises no EN_CHANGE.
//
// The limit on characters also holds for pasted text (a longer paste is
// cut). Number-only entries take only the digits of what is typed or
// pasted. Without a display the entry is a record that keeps its text,
// selection and options, so the framework runs the same way.
//
// UI thread only, like every window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/window.h"

namespace platform {

constexpr uint32_t EN_CHANGE = 0x0300;

struct NativeEditOptions {
  std::string font_face;  // empty: the default face
  int font_px = 12;
  bool bold = false, italic = false, underline = false;
  uint32_t text_color = 0xFF000000;  // ARGB
  uint32_t background = 0xFFFFFFFF;  // ARGB; below 0xFF alpha it blends over the owner's pixels
  int align = 0;                     // 0 left, 1 centre, 2 right
  bool password = false;
  wchar_t password_char = L'*';
  bool number_only = false;
  bool read_only = false;
  bool enabled = true;
  int max_chars = 255;  // 0 or less: no limit of ours (GTK keeps 65,535 at most)
};

// Creates the entry over `rect` (owner-client coordinates) with `text`,
// hidden; ShowWindow shows it. 0 when the owner is not a window of ours.
HWND CreateNativeEdit(HWND owner, const RECT& rect, const NativeEditOptions& options, std::wstring_view text,
                      WndProc proc);
bool IsNativeEdit(HWND hwnd);
std::wstring GetNativeEditText(HWND hwnd);
void SetNativeEditText(HWND hwnd, std::wstring_view text);
// Selects characters [start, end); end -1 selects to the end; start == end
// places the caret.
void SetNativeEditSelection(HWND hwnd, int start, int end);
// The selection [start, end) (start == end: the caret); false for no entry.
bool GetNativeEditSelection(HWND hwnd, int* start, int* end);
// Places the caret at the character nearest to `point` (the entry's own
// coordinates), as a click there does.
void SetNativeEditCaretAt(HWND hwnd, POINT point);
void SetNativeEditReadOnly(HWND hwnd, bool read_only);
void SetNativeEditOptions(HWND hwnd, const NativeEditOptions& options);

}  // namespace platform
