// Windows on GTK 3: top-level and pop-up windows behind 32-bit handles,
// their geometry, visibility, activation, painting and input.
//
// Where state lives
//   Every window has a record on the thread that created it (its UI
//   thread): class name, title, styles, screen rectangle, visibility,
//   minimised/maximised state, the invalid rectangle and a back buffer (a
//   gdi::Bitmap of the client size) that WM_PAINT draws into. The record is
//   the truth; when a display is there, a GtkWindow mirrors it. Without a
//   display (no DISPLAY, or GTK cannot open it) windows still exist, take
//   messages, keep their geometry and paint into their back buffers when
//   asked (UpdateWindow, WM_PAINT posted by InvalidateRect): this is how
//   the framework is tested without a display, and how a hidden window
//   runs where there is no screen.
//
// Threads
//   All functions here are called on the window's own thread; other
//   threads reach a window through PostMessage/SendMessage
//   (message_queue.h) and RunOnWindowThread. GTK is initialised on the first thread that
//   asks for the display; windows are made on that thread.
//
// Messages
//   GDK events become the WM_* messages with their Windows numbers and
//   parameter packing (client coordinates in lParam as two signed 16-bit
//   halves, MK_* key state in wParam, wheel delta in the high half of
//   wParam with screen coordinates in lParam). Input messages are posted in
//   the order they happened; WM_PAINT, WM_SIZE, WM_MOVE, WM_ACTIVATE,
//   WM_SETFOCUS/WM_KILLFOCUS, WM_NCACTIVATE, WM_SHOWWINDOW, WM_SETCURSOR and
//   WM_NCHITTEST are sent (the window procedure is called at once). A left
//   button press is first hit-tested with WM_NCHITTEST: HTCAPTION starts a
//   window-manager move (gtk_window_begin_move_drag) and the sizing codes a
//   resize, instead of a client button message. Double clicks are detected
//   here (same button within the double-click time and distance) and
//   replace the second button-down message, as on Windows. WM_CHAR (and
//   WM_SYSCHAR with Alt) is posted right after its key-down message, so
//   TranslateMessage has nothing left to do.
//
// The display going away
//   An X I/O error no longer ends the process (GDK's default): the loop is
//   told through SetDisplayLostHandler, WM_QUIT is posted to the UI thread,
//   and from then on nothing touches GTK again; windows fall back to their
//   records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/win/message_queue.h"

namespace platform {

using RECT = gdi::Rect;
struct POINT {
  int x = 0, y = 0;
  bool operator==(const POINT&) const = default;
};
struct SIZE {
  int cx = 0, cy = 0;
};

// ---- message numbers ----------------------------------------------------------
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_MOVE = 0x0003;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_ENABLE = 0x000A;
constexpr uint32_t WM_SETTEXT = 0x000C;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_SHOWWINDOW = 0x0018;
constexpr uint32_t WM_ACTIVATEAPP = 0x001C;
constexpr uint32_t WM_SETCURSOR = 0x0020;
constexpr uint32_t WM_GETMINMAXINFO = 0x0024;
constexpr uint32_t WM_WINDOWPOSCHANGED = 0x0047;
constexpr uint32_t WM_COPYDATA = 0x004A;
constexpr uint32_t WM_NOTIFY = 0x004E;
constexpr uint32_t WM_CONTEXTMENU = 0x007B;
constexpr uint32_t WM_NCCREATE = 0x0081;
constexpr uint32_t WM_NCDESTROY = 0x0082;
constexpr uint32_t WM_NCCALCSIZE = 0x0083;
constexpr uint32_t WM_NCHITTEST = 0x0084;
constexpr uint32_t WM_NCPAINT = 0x0085;
constexpr uint32_t WM_NCACTIVATE = 0x0086;
constexpr uint32_t WM_NCLBUTTONDOWN = 0x00A1;
constexpr uint32_t WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_SYSCHAR = 0x0106;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uint32_t WM_CTLCOLOREDIT = 0x0133;
constexpr uint32_t WM_CTLCOLORSTATIC = 0x0138;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr uint32_t WM_CAPTURECHANGED = 0x0215;
constexpr uint32_t WM_EXITSIZEMOVE = 0x0232;
constexpr uint32_t WM_MOUSEHOVER = 0x02A1;
constexpr uint32_t WM_MOUSELEAVE = 0x02A3;
constexpr uint32_t WM_PRINTCLIENT = 0x0318;

// ---- styles -----------------------------------------------------------------
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_MINIMIZE = 0x20000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
constexpr uint32_t WS_MAXIMIZE = 0x01000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
constexpr uint32_t WS_EX_TRANSPARENT = 0x00000020;
constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;
constexpr uint32_t WS_EX_LAYERED = 0x00080000;
constexpr uint32_t WS_EX_NOACTIVATE = 0x08000000;

// ---- parameters ---------------------------------------------------------------
constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_MAXIMIZE = 3, SW_SHOWNOACTIVATE = 4,
              SW_SHOW = 5, SW_MINIMIZE = 6, SW_SHOWNA = 8, SW_RESTORE = 9;
constexpr uint32_t SC_SIZE = 0xF000, SC_MOVE = 0xF010, SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030,
                   SC_CLOSE = 0xF060, SC_RESTORE = 0xF120;
constexpr int HTERROR = -2, HTTRANSPARENT = -1, HTNOWHERE = 0, HTCLIENT = 1, HTCAPTION = 2, HTLEFT = 10,
              HTRIGHT = 11, HTTOP = 12, HTTOPLEFT = 13, HTTOPRIGHT = 14, HTBOTTOM = 15, HTBOTTOMLEFT = 16,
              HTBOTTOMRIGHT = 17;
constexpr WPARAM SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
constexpr WPARAM WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2;
constexpr WPARAM MK_LBUTTON = 0x1, MK_RBUTTON = 0x2, MK_SHIFT = 0x4, MK_CONTROL = 0x8, MK_MBUTTON = 0x10;
constexpr uint32_t TME_HOVER = 0x1, TME_LEAVE = 0x2, HOVER_DEFAULT = 0xFFFFFFFF;
constexpr uint32_t SWP_NOSIZE = 0x1, SWP_NOMOVE = 0x2, SWP_NOZORDER = 0x4, SWP_NOACTIVATE = 0x10,
                   SWP_SHOWWINDOW = 0x40, SWP_HIDEWINDOW = 0x80;
constexpr uint32_t PRF_CHILDREN = 0x10, PRF_CLIENT = 0x4;
constexpr int WHEEL_DELTA = 120;

// Virtual keys
constexpr int VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D,
              VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
              VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26,
              VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_F1 = 0x70, VK_F4 = 0x73,
              VK_F10 = 0x79;

// System cursors
constexpr int IDC_ARROW = 32512, IDC_IBEAM = 32513, IDC_WAIT = 32514, IDC_CROSS = 32515, IDC_UPARROW = 32516,
              IDC_SIZE = 32640, IDC_ICON = 32641, IDC_SIZENWSE = 32642, IDC_SIZENESW = 32643, IDC_SIZEWE = 32644,
              IDC_SIZENS = 32645, IDC_SIZEALL = 32646, IDC_NO = 32648, IDC_HAND = 32649;

// lParam packing of points: x in the low 16 bits, y in the high, both signed.
inline LPARAM MakeLParam(int lo, int hi) {
  return static_cast<LPARAM>(static_cast<uint32_t>((static_cast<uint32_t>(hi) & 0xFFFF) << 16 |
                                                   (static_cast<uint32_t>(lo) & 0xFFFF)));
}
inline int LoWordSigned(uintptr_t v) { return static_cast<int16_t>(v & 0xFFFF); }
inline int HiWordSigned(uintptr_t v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }
inline POINT PointFromLParam(LPARAM l) { return {LoWordSigned(static_cast<uintptr_t>(l)), HiWordSigned(static_cast<uintptr_t>(l))}; }

struct CREATESTRUCT {
  void* create_params = nullptr;
  HWND parent = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  uint32_t style = 0, ex_style = 0;
  std::wstring name, class_name;
};

struct MINMAXINFO {
  POINT reserved, max_size, max_position, min_track_size, max_track_size;
};

struct COPYDATASTRUCT {
  uintptr_t data = 0;  // dwData
  uint32_t size = 0;   // cbData
  const void* bytes = nullptr;
};

struct PAINTSTRUCT {
  gdi::DC* dc = nullptr;
  RECT paint;  // the rectangle to repaint, client coordinates
};

// ---- the window system ------------------------------------------------------------

// True when a display is open (GTK initialised on the calling thread on first
// use). False without DISPLAY/WAYLAND_DISPLAY, when GTK cannot open one, or
// after the display was lost.
bool DisplayAvailable();
// Called once, on the UI thread, when the display connection breaks.
void SetDisplayLostHandler(std::function<void()> handler);
// Tests only: behave as if the display had just gone away.
void SimulateDisplayLostForTesting();
// Waits until the display server has handled every request this process
// made so far (what was drawn is on the screen); nothing without a display.
// The UI thread only.
void SyncDisplay();

// ---- creation and destruction ---------------------------------------------------

// Creates a window: a record, a GtkWindow when a display is there (a
// top-level window, or a pop-up owned by `owner` when WS_POPUP and an owner
// are given; WS_EX_LAYERED gives it per-pixel alpha), then WM_NCCREATE and
// WM_CREATE (lParam: CREATESTRUCT*); a WM_NCCREATE answer of 0 or a
// WM_CREATE answer of -1 destroys it again and returns 0. A top-level
// window with a class name is published in the user's window directory
// (window_directory.h). WS_VISIBLE shows it.
HWND CreateWindowEx(uint32_t ex_style, std::wstring_view class_name, std::wstring_view title, uint32_t style,
                    int x, int y, int cx, int cy, HWND owner, WndProc proc, void* create_params = nullptr);
// Destroys owned windows first, then sends WM_DESTROY and WM_NCDESTROY and
// forgets the handle.
bool DestroyWindow(HWND hwnd);
// True for a live window of this process made by CreateWindowEx.
bool IsOwnWindow(HWND hwnd);

// The default handling: WM_CLOSE destroys, WM_SYSCOMMAND minimises,
// maximises, restores or closes, Alt+F4 (WM_SYSKEYDOWN of VK_F4) sends
// WM_SYSCOMMAND SC_CLOSE (a desktop without a window manager, or one that
// leaves the key to the window, closes it as Windows does), WM_NCHITTEST
// answers HTCLIENT, WM_PAINT
// validates, WM_SETCURSOR sets the arrow, WM_NCACTIVATE and WM_NCCREATE
// answer 1; everything else 0.
LRESULT DefWindowProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);

// ---- attributes -----------------------------------------------------------------
uint32_t GetWindowStyle(HWND hwnd);
void SetWindowStyle(HWND hwnd, uint32_t style);
uint32_t GetWindowExStyle(HWND hwnd);
HWND GetWindowOwner(HWND hwnd);
std::wstring GetWindowClassName(HWND hwnd);
std::wstring GetWindowText(HWND hwnd);
void SetWindowText(HWND hwnd, std::wstring_view text);
// The icon of the window (an image file's bytes, e.g. the PNG of "ICON" 101).
bool SetWindowIcon(HWND hwnd, const std::vector<uint8_t>& image_bytes);

// ---- geometry ---------------------------------------------------------------------
bool GetWindowRect(HWND hwnd, RECT* rect);  // screen coordinates
bool GetClientRect(HWND hwnd, RECT* rect);  // {0, 0, width, height}
bool MoveWindow(HWND hwnd, int x, int y, int cx, int cy, bool repaint = true);
bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, uint32_t flags);
void ClientToScreen(HWND hwnd, POINT* point);
void ScreenToClient(HWND hwnd, POINT* point);
// The work area of the monitor nearest to the window (the whole screen
// without panels); 1280 x 1024 at 0,0 without a display.
RECT GetWorkArea(HWND hwnd);
bool GetCursorPos(POINT* point);
// Rounds the window: only the pixels of RoundRectSpans(w, h, cx, cy) show
// and take input. cx or cy of 0 removes the shape.
void SetWindowRoundShape(HWND hwnd, int ellipse_cx, int ellipse_cy);

// ---- visibility, activation, focus ------------------------------------------------------
bool ShowWindow(HWND hwnd, int command);  // returns whether it was visible before
bool IsWindowVisible(HWND hwnd);
bool IsIconic(HWND hwnd);
bool IsZoomed(HWND hwnd);
bool EnableWindow(HWND hwnd, bool enable);
bool IsWindowEnabled(HWND hwnd);
// Activates the window (and raises it): WM_NCACTIVATE, WM_ACTIVATE and
// WM_SETFOCUS to it, the matching inactive messages to the window before.
bool SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
HWND GetActiveWindow();
// Keyboard focus: WM_KILLFOCUS to the old window, WM_SETFOCUS to the new.
HWND SetFocus(HWND hwnd);
HWND GetFocus();

// ---- mouse --------------------------------------------------------------------------------
HWND SetCapture(HWND hwnd);
bool ReleaseCapture();  // WM_CAPTURECHANGED to the window that had it
HWND GetCapture();
// TME_LEAVE: one WM_MOUSELEAVE when the pointer next leaves the window;
// TME_HOVER: one WM_MOUSEHOVER when it rests hover_ms in the window.
bool TrackMouseEvent(HWND hwnd, uint32_t flags, uint32_t hover_ms);
// Sets the pointer shape over the window that last had the pointer (IDC_*).
void SetCursor(int cursor_id);
int GetCursorId();
// The key state of the last input event: high bit set while down.
int16_t GetKeyState(int virtual_key);
// Tests only: sets the key state as an input event would.
void SetKeyStateForTesting(int virtual_key, bool down);

// ---- painting -----------------------------------------------------------------------------
// Adds to the window's invalid rectangle (null: all of it). With a display
// GTK then asks for a draw; without one, WM_PAINT is posted once.
bool InvalidateRect(HWND hwnd, const RECT* rect);
// Sends WM_PAINT now when something is invalid.
bool UpdateWindow(HWND hwnd);
// Starts painting the invalid part: a DC on the back buffer clipped to it.
// The invalid rectangle is cleared.
gdi::DC* BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
void EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// The window's back buffer: what it shows (for screenshots in tests).
const gdi::Bitmap* GetWindowBackBuffer(HWND hwnd);
// Shows `content` as the window's pixels (per-pixel alpha) at `position`
// (screen coordinates), resizing the window to the bitmap.
bool UpdateLayeredWindow(HWND hwnd, const gdi::Bitmap& content, POINT position, uint8_t alpha);
// Whole-window opacity of a layered window.
bool SetLayeredWindowAttributes(HWND hwnd, uint8_t alpha);

// No-op: WM_CHAR is produced with WM_KEYDOWN (see the header comment).
inline bool TranslateMessage(const MSG&) { return false; }

}  // namespace platform
