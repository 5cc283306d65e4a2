/*
 * Keeps a layered shadow window in step with the main window by subclassing the main window's
 * procedure in Create; moves, size changes, showing and compositing changes then reach Follow,
 * Redraw, Place or Show. Follow decides whether the shadow window exists and is visible. Redraw
 * builds the bitmap (a sliced image, or the distance-based shadow from Render) and pushes it at
 * the parent's position, widened by the padding. The setters check their ranges and redraw at once
 * only while `shown_` is set, the flag that also gates most message handling.
 */
#include "uikit/shadow.h"

#include <algorithm>
#include <vector>

#include "uikit/paint_manager.h"
#include "uikit/render.h"

namespace UiKit {

namespace gdi = platform::gdi;

bool CShadowUI::SetSize(int size) {
  if (size < -35 || size > 35) return false;
  size_ = size;
  if (shown_) Redraw();
  return true;
}

bool CShadowUI::SetSharpness(int sharpness) {
  if (sharpness < 0 || sharpness > 35) return false;
  sharpness_ = sharpness;
  if (shown_) Redraw();
  return true;
}

bool CShadowUI::SetDarkness(int darkness) {
  if (darkness < 0 || darkness > 255) return false;
  darkness_ = darkness;
  if (shown_) Redraw();
  return true;
}

bool CShadowUI::SetPosition(int x, int y) {
  if (x < -35 || x > 35 || y < -35 || y > 35) return false;
  offset_x_ = x;
  offset_y_ = y;
  if (shown_) Redraw();
  return true;
}

// Only the RGB bits are kept; the shadow's alpha comes from the darkness.
void CShadowUI::SetColor(Color rgb) {
  color_ = rgb & 0xFFFFFF;
  if (shown_) Redraw();
}

void CShadowUI::SetImage(std::wstring_view image) {
  image_ = image;
  if (shown_) Redraw();
}

bool CShadowUI::SetShadowCorner(const UiRect& corner) {
  if (corner.left < 0 || corner.top < 0 || corner.right < 0 || corner.bottom < 0) return false;
  corner_ = corner;
  if (shown_) Redraw();
  return true;
}

// A zero or negative window size, or a bitmap that could not be made, returns the padded canvas
// without drawing into it.
gdi::Bitmap CShadowUI::Render(int width, int height, UiSize round, int size, int sharpness, int darkness,
                              Color color) {
  // A negative size gives no padding. With size -5 the canvas is just the window, and only the
  // shape itself is darkened.
  const int pad = std::max(0, size);
  const int w = width + 2 * pad, h = height + 2 * pad;
  gdi::Bitmap out(w, h);
  if (!out.valid() || width <= 0 || height <= 0) return out;
  // Distance from the window's shape, by a two-pass chamfer transform
  // (3 for a straight step, 4 for a diagonal one; divided by 3 below).
  constexpr int kFar = 1 << 28;
  std::vector<int> dist(static_cast<size_t>(w) * static_cast<size_t>(h), kFar);
  auto at = [&](int x, int y) -> int& { return dist[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; };
  // For each window row, the span [first, second) marks the pixels inside the rounded shape; they
  // are seeded with distance 0 in padded coordinates.
  auto rows = gdi::RoundRectSpans(width, height, round.cx, round.cy);
  for (int y = 0; y < height; ++y) {
    for (int x = rows[static_cast<size_t>(y)].first; x < rows[static_cast<size_t>(y)].second; ++x) at(x + pad, y + pad) = 0;
  }
  // The forward sweep takes neighbours from the left and the row above, and the backward sweep
  // takes them from the right and the row below. After both, a pixel two straight steps and one
  // diagonal step from the shape holds 3+3+4 = 10, which is 3.33 pixels.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int& d = at(x, y);
      if (x > 0) d = std::min(d, at(x - 1, y) + 3);
      if (y > 0) {
        d = std::min(d, at(x, y - 1) + 3);
        if (x > 0) d = std::min(d, at(x - 1, y - 1) + 4);
        if (x + 1 < w) d = std::min(d, at(x + 1, y - 1) + 4);
      }
    }
  }
  for (int y = h - 1; y >= 0; --y) {
    for (int x = w - 1; x >= 0; --x) {
      int& d = at(x, y);
      if (x + 1 < w) d = std::min(d, at(x + 1, y) + 3);
      if (y + 1 < h) {
        d = std::min(d, at(x, y + 1) + 3);
        if (x + 1 < w) d = std::min(d, at(x + 1, y + 1) + 4);
        if (x > 0) d = std::min(d, at(x - 1, y + 1) + 4);
      }
    }
  }
  // For example, size 10 and sharpness 5 give full = 50/35 = 1.43 and end = 11; at distance 6 with
  // darkness 150, alpha is 150*(11-6)/(11-1.43), about 78. The divisor end - full is at least 1,
  // because full never exceeds pad.
  const double full = pad * sharpness / 35.0;  // fully dark band
  const double end = pad + 1.0;                 // nothing from here on
  const uint32_t r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
  for (int y = 0; y < h; ++y) {
    uint32_t* row = out.Row(y);
    for (int x = 0; x < w; ++x) {
      double d = at(x, y) / 3.0;
      double a = d <= full ? darkness : (d >= end ? 0.0 : darkness * (end - d) / (end - full));
      uint32_t alpha = static_cast<uint32_t>(a + 0.5);
      // Stored premultiplied, like the decoded skin images.
      row[x] = alpha << 24 | (r * alpha / 255) << 16 | (g * alpha / 255) << 8 | (b * alpha / 255);
    }
  }
  out.MarkDirty();
  return out;
}

void CShadowUI::Create(CPaintManagerUI* manager) {
  manager_ = manager;
  // The manager is stored even when showing is off, but the parent is subclassed only once, and
  // only if showing was already on. ShowShadow(true) must come before Create for the shadow to
  // follow the window.
  if (!enabled_ || !manager_ || parent_) return;
  parent_ = manager_->GetPaintWindow();
  if (!parent_) return;
  // The lambda captures `this`, so the object has to stay alive until WM_NCDESTROY restores the
  // previous procedure.
  parent_proc_ = platform::SetWindowProc(
      parent_, [this](HWND h, uint32_t m, WPARAM w, LPARAM l) { return ParentProc(h, m, w, l); });
  Follow();
}

bool CShadowUI::MakeWindow() {
  if (hwnd_) return true;
  // The window starts at 1x1 at the origin; each Redraw sets its real size and position through
  // UpdateLayeredWindow.
  hwnd_ = platform::CreateWindowEx(
      platform::WS_EX_LAYERED | platform::WS_EX_TRANSPARENT | platform::WS_EX_NOACTIVATE | platform::WS_EX_TOOLWINDOW,
      L"VossenShadowWnd", L"", platform::WS_POPUP, 0, 0, 1, 1, parent_,
      [](HWND h, uint32_t m, WPARAM w, LPARAM l) { return platform::DefWindowProc(h, m, w, l); });
  return hwnd_ != 0;
}

void CShadowUI::DropWindow() {
  // Cleared first so that handlers gated on `shown_` stop; this also runs when no window exists.
  shown_ = false;
  if (hwnd_) platform::DestroyWindow(hwnd_);
  hwnd_ = 0;
}

void CShadowUI::Follow() {
  if (!parent_) return;
  if (!enabled_ || !platform::IsCompositionEnabled()) {
    // Nothing composites the screen: the shadow's transparent pixels would
    // show black, so there is no shadow window at all.
    DropWindow();
    return;
  }
  // A hidden, minimized or maximized parent only hides the shadow and keeps its window.
  if (platform::IsWindowVisible(parent_) && !platform::IsIconic(parent_) && !platform::IsZoomed(parent_)) {
    if (!MakeWindow()) return;
    Redraw();
    Show(true);
  } else {
    Show(false);
  }
}

void CShadowUI::Redraw() {
  if (!hwnd_ || !parent_) return;
  UiRect rc;
  platform::GetWindowRect(parent_, &rc);
  if (rc.IsEmpty()) return;
  gdi::Bitmap bmp;
  platform::POINT pos;
  // The image text is parsed without a manager, so its name and rectangles are not DPI-scaled. The
  // image is sliced over the whole padded bitmap with `corner_`, and the offset is not applied on
  // this path.
  if (!image_.empty() && manager_) {
    const int pad = std::max(0, size_);
    bmp = gdi::Bitmap(rc.width() + 2 * pad, rc.height() + 2 * pad);
    if (!bmp.valid()) return;
    ImageSpec spec;
    ParseImageSpec(image_, {}, nullptr, &spec);
    if (const ImageRecord* image = manager_->GetOrLoadImage(spec.name, spec.restype, spec.mask)) {
      gdi::DC dc(bmp);
      UiRect all{0, 0, bmp.width(), bmp.height()};
      DrawSlicedImage(dc, *image, all, all, {0, 0, image->width, image->height}, corner_, 255, false, false, false);
    }
    pos = {rc.left - pad, rc.top - pad};
  } else {
    bmp = Render(rc.width(), rc.height(), manager_ ? manager_->GetRoundCorner() : UiSize{}, size_, sharpness_,
                 darkness_, color_);
    const int pad = std::max(0, size_);
    pos = {rc.left - pad + offset_x_, rc.top - pad + offset_y_};
  }
  if (!bmp.valid()) return;
  // A constant alpha of 255 leaves each pixel's own alpha in charge.
  platform::UpdateLayeredWindow(hwnd_, bmp, pos, 255);
  Place();
}

void CShadowUI::Place() {
  if (!hwnd_) return;
  // Directly below the main window.
  platform::SetWindowPos(hwnd_, parent_, 0, 0, 0, 0,
                         platform::SWP_NOMOVE | platform::SWP_NOSIZE | platform::SWP_NOACTIVATE);
}

void CShadowUI::Show(bool show) {
  if (!hwnd_) return;
  // Compositing is checked again so that a shadow is never shown without it.
  if (show && !platform::IsCompositionEnabled()) show = false;
  shown_ = show;
  platform::ShowWindow(hwnd_, show ? platform::SW_SHOWNA : platform::SW_HIDE);
  if (show) Place();
}

LRESULT CShadowUI::ParentProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  platform::WndProc next = parent_proc_;  // the object may go during the call
  switch (message) {
    case platform::WM_MOVE:
      if (shown_) Redraw();
      break;
    case platform::WM_SIZE:
      // Minimize and maximize hide the shadow but keep its window. A resize while the parent is
      // visible goes through Follow, which redraws at the new size.
      if (wParam == platform::SIZE_MINIMIZED || wParam == platform::SIZE_MAXIMIZED) {
        Show(false);
      } else if (enabled_ && platform::IsWindowVisible(hwnd)) {
        Follow();
      }
      break;
    case platform::WM_SHOWWINDOW:
      if (wParam && enabled_ && !platform::IsIconic(hwnd) && !platform::IsZoomed(hwnd)) {
        // The parent's procedure runs first, so that Follow's visibility check sees the result of
        // showing.
        LRESULT r = next(hwnd, message, wParam, lParam);
        Follow();
        return r;
      }
      if (!wParam) Show(false);
      break;
    case platform::WM_DWMCOMPOSITIONCHANGED:
      Follow();
      break;
    case platform::WM_ACTIVATEAPP:
    case platform::WM_NCACTIVATE:
      if (shown_) Place();
      break;
    case platform::WM_WINDOWPOSCHANGED:
      // Moved, sized or restacked (a window manager raising its frame):
      // directly below it again.
      if (shown_) Place();
      break;
    case platform::WM_EXITSIZEMOVE:
      if (shown_) Redraw();
      break;
    // The shadow window goes with the parent, before the parent's handle is gone.
    case platform::WM_DESTROY: DropWindow(); break;
    case platform::WM_NCDESTROY: {
      // The previous procedure is restored before the last message is passed on. `next` is the
      // copy taken on entry, so the call still works after the member is cleared.
      platform::SetWindowProc(hwnd, next);
      parent_proc_ = nullptr;
      return next(hwnd, message, wParam, lParam);
    }
    default: break;
  }
  return next(hwnd, message, wParam, lParam);
}

}  // namespace UiKit
