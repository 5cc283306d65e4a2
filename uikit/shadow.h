// CShadowUI: the drop shadow of a skinned window, drawn in a layered pop-up
// window ("VossenShadowWnd") that sits directly below the main window, takes
// no input and follows it (the main window's procedure is subclassed for its
// moves, sizes, visibility and activation).
//
// The shadow window exists only while a compositing manager draws the screen
// (platform::IsCompositionEnabled): without one its transparent pixels would
// show black. It is made when compositing starts and destroyed when it stops
// (WM_DWMCOMPOSITIONCHANGED); without compositing the window has no shadow.
//
// The shadow is either computed from the main window's rounded shape (every
// pixel within `size` of the shape gets the shadow colour, fully dark
// within a band of size x sharpness / 35 and fading linearly to nothing at
// size + 1; the darkness is the alpha) or an image stretched with its four
// corner widths kept. Limits: size and offset -35 to 35, sharpness 0 to 35,
// darkness 0 to 255, corners not negative; a value out of range is refused
// and the old value stays.
#pragma once

#include <string>

#include "platform/gdi/gdi.h"
#include "uikit/ui_base.h"

namespace UiKit {

class CShadowUI {
 public:
  CShadowUI() = default;
  ~CShadowUI() = default;

  // Follows the manager's window from now on (when showing is on); the
  // shadow window is made once the window is shown on a composited screen.
  void Create(CPaintManagerUI* manager);
  bool IsShowShadow() const { return enabled_; }
  void ShowShadow(bool show) { enabled_ = show; }
  bool SetSize(int size);
  bool SetSharpness(int sharpness);
  bool SetDarkness(int darkness);
  bool SetPosition(int x, int y);
  void SetColor(Color rgb);
  void SetImage(std::wstring_view image);
  bool SetShadowCorner(const UiRect& corner);
  int GetSize() const { return size_; }
  int GetSharpness() const { return sharpness_; }
  int GetDarkness() const { return darkness_; }
  HWND GetWindow() const { return hwnd_; }
  bool IsShown() const { return shown_; }

  // The computed shadow for a w x h window with the given round corner.
  static platform::gdi::Bitmap Render(int width, int height, UiSize round, int size, int sharpness, int darkness,
                                      Color color);

 private:
  LRESULT ParentProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
  void Redraw();
  void Place();
  void Show(bool show);
  // Shows the shadow where the parent shows and the screen is composited;
  // otherwise hides it, or drops its window without compositing.
  void Follow();
  bool MakeWindow();
  void DropWindow();

  CPaintManagerUI* manager_ = nullptr;
  HWND parent_ = 0;
  HWND hwnd_ = 0;
  platform::WndProc parent_proc_;
  bool enabled_ = false, shown_ = false;
  int size_ = 0, sharpness_ = 5, darkness_ = 150, offset_x_ = 0, offset_y_ = 0;
  Color color_ = 0;
  std::wstring image_;
  UiRect corner_;
};

}  // namespace UiKit
