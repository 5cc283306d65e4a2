// The status (tray) icon with its tip, balloon text and callback message,
// and the pop-up menu.
//
// The icon is a GtkStatusIcon, shown only where a tray host runs (an owner
// of the "_NET_SYSTEM_TRAY_S<screen>" selection). Without one (Xvfb, most
// current desktops) Add answers false: the icon is not shown and the
// program goes on. Clicks on a shown icon post the callback message to the
// owner window: wParam the icon id, lParam WM_LBUTTONUP, WM_LBUTTONDBLCLK
// or WM_RBUTTONUP. There is no balloon on this desktop: the balloon's title
// and text join the tip while they are set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/message_queue.h"

namespace platform {

constexpr uint32_t NIF_MESSAGE = 0x1, NIF_ICON = 0x2, NIF_TIP = 0x4, NIF_INFO = 0x10;
constexpr uint32_t NIN_BALLOONUSERCLICK = 0x405;

struct NotifyIconData {
  HWND owner = 0;
  uint32_t id = 0;
  uint32_t flags = 0;
  uint32_t callback_message = 0;
  std::vector<uint8_t> icon;  // an image file's bytes (PNG)
  std::string tip;            // at most 127 bytes are kept
  std::string balloon;        // at most 254
  std::string balloon_title;  // at most 62
  uint32_t balloon_timeout_ms = 1000;
  uint32_t balloon_flags = 0;
};

bool TrayHostAvailable();

class StatusIcon {
 public:
  StatusIcon() = default;
  ~StatusIcon();
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;

  // Shows the icon; false (nothing shown) without a tray host or display.
  bool Add(const NotifyIconData& data);
  bool Modify(const NotifyIconData& data);
  void Remove();
  bool IsShown() const { return icon_ != nullptr; }
  // Tests only: behaves as if the icon had been clicked (lParam as posted).
  void SimulateClickForTesting(LPARAM mouse_message);

 private:
  void Apply();
  NotifyIconData data_;
  void* icon_ = nullptr;  // GtkStatusIcon*
};

// Shows a pop-up menu of (command id, text) items at the pointer; the chosen
// item's id is posted to `owner` as WM_COMMAND and returned (0: none).
uint32_t TrackPopupMenu(HWND owner, const std::vector<std::pair<uint32_t, std::string>>& items);
// Tests only: called with the menu (a GtkMenu*) once it is shown.
void SetPopupMenuObserverForTesting(std::function<void(void* menu)> observer);

}  // namespace platform
