// The framework's shared vocabulary: rectangles and points, the event and
// notification records, and the small interfaces that windows, builders and
// containers implement. Texts are wide strings (the program's wide text);
// colours are 32-bit ARGB values, alpha first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/window.h"

namespace UiKit {

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::WPARAM;
using UiRect = platform::RECT;
using UiPoint = platform::POINT;
using Color = uint32_t;

struct UiSize {
  int cx = 0, cy = 0;
  bool operator==(const UiSize&) const = default;
};

class CControlUI;
class CPaintManagerUI;

// Event kinds a control's HandleEvent receives.
enum UiEventKind : int {
  UIEVENT_KEYDOWN = 3,
  UIEVENT_KEYUP = 4,
  UIEVENT_CHAR = 5,
  UIEVENT_SYSKEY = 6,
  UIEVENT__MOUSEBEGIN = 8,
  UIEVENT_MOUSEMOVE = 9,
  UIEVENT_MOUSELEAVE = 10,
  UIEVENT_MOUSEENTER = 11,
  UIEVENT_MOUSEHOVER = 12,
  UIEVENT_BUTTONDOWN = 13,
  UIEVENT_BUTTONUP = 14,
  UIEVENT_RBUTTONDOWN = 15,
  UIEVENT_RBUTTONUP = 16,
  UIEVENT_MBUTTONDOWN = 17,
  UIEVENT_MBUTTONUP = 18,
  UIEVENT_DBLCLICK = 19,
  UIEVENT_CONTEXTMENU = 20,
  UIEVENT_SCROLLWHEEL = 21,
  UIEVENT__MOUSEEND = 22,
  UIEVENT_KILLFOCUS = 23,
  UIEVENT_SETFOCUS = 24,
  UIEVENT_WINDOWSIZE = 25,
  UIEVENT_SETCURSOR = 26,
  UIEVENT_TIMER = 27,
};

// The mouse kinds lie strictly between 8 and 22.
inline bool IsMouseEvent(int kind) { return kind > UIEVENT__MOUSEBEGIN && kind < UIEVENT__MOUSEEND; }

struct UiEvent {
  int kind = 0;
  CControlUI* sender = nullptr;
  uint32_t timestamp = 0;  // tick count, milliseconds
  UiPoint mouse;           // client coordinates
  uint16_t key = 0;        // the character or virtual key
  uint16_t key_state = 0;  // MK_* flags
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

struct UiNotify {
  std::wstring type;         // "click", "selectchanged", ...
  std::wstring virtual_wnd;  // the sender's virtual window name, if any
  CControlUI* sender = nullptr;
  uint32_t timestamp = 0;
  UiPoint mouse;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Control flags (GetControlFlags).
constexpr uint32_t UIFLAG_TABSTOP = 0x1;
constexpr uint32_t UIFLAG_SETCURSOR = 0x2;

// Search flags (FindControl).
constexpr uint32_t UIFIND_ALL = 0x0;
constexpr uint32_t UIFIND_VISIBLE = 0x1;
constexpr uint32_t UIFIND_ENABLED = 0x2;
constexpr uint32_t UIFIND_HITTEST = 0x4;
constexpr uint32_t UIFIND_UPDATETEST = 0x8;
constexpr uint32_t UIFIND_TOP_FIRST = 0x10;
constexpr uint32_t UIFIND_ME_FIRST = 0x80000000;

// Button-like states.
constexpr uint32_t UISTATE_FOCUSED = 0x1;
constexpr uint32_t UISTATE_SELECTED = 0x2;
constexpr uint32_t UISTATE_DISABLED = 0x4;
constexpr uint32_t UISTATE_HOT = 0x8;
constexpr uint32_t UISTATE_PUSHED = 0x10;
constexpr uint32_t UISTATE_CAPTURED = 0x40;

// Float alignment bits (the text alignment bits of the classic API).
constexpr uint32_t FLOAT_ALIGN_CENTER = 0x1;
constexpr uint32_t FLOAT_ALIGN_RIGHT = 0x2;
constexpr uint32_t FLOAT_ALIGN_VCENTER = 0x4;
constexpr uint32_t FLOAT_ALIGN_BOTTOM = 0x8;

// The deferred-work message: controls to delete, then deferred notifications.
constexpr uint32_t WM_APP_DEFERRED = platform::WM_APP + 1;

// Takes named notifications ("click", ...).
class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(UiNotify& msg) = 0;
};

// Sees window messages before the manager does; sets `handled` to stop them.
class IMessageFilterUI {
 public:
  virtual ~IMessageFilterUI() = default;
  virtual LRESULT MessageHandler(uint32_t message, WPARAM wParam, LPARAM lParam, bool& handled) = 0;
};

// Makes controls for element names the class table does not know.
class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  virtual CControlUI* CreateCustomControl(std::wstring_view element_name) = 0;
};

// The child list of a container.
class IContainerUI {
 public:
  virtual ~IContainerUI() = default;
  virtual CControlUI* GetItemAt(int index) const = 0;
  virtual int GetItemIndex(CControlUI* control) const = 0;
  virtual int GetCount() const = 0;
  virtual bool Add(CControlUI* control) = 0;
  virtual bool AddAt(CControlUI* control, int index) = 0;
  virtual bool Remove(CControlUI* control) = 0;
  virtual bool RemoveAt(int index) = 0;
  virtual void RemoveAll() = 0;
};

}  // namespace UiKit
