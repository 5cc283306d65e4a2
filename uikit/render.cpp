/*
 * Turns image description texts into ImageSpec values and draws them, and wraps the DC's text,
 * fill, frame and line calls. ParseImageSpec reads key='value' pairs from the image text and then
 * from the modifier, scales the rectangles by the manager's DPI percent and puts the scale into
 * the file name. DrawImageText takes the spec cached by the manager and works out the destination
 * inside the control. It then loads the image, clamps the source to the bitmap and hands off to
 * DrawSlicedImage. That function draws corners, edges and a stretched or tiled middle, all clipped
 * to the area being painted.
 */
#include "uikit/render.h"

#include <algorithm>

#include "platform/text/text.h"
#include "uikit/attribute_text.h"
#include "uikit/paint_manager.h"
#include "uikit/resource_manager.h"
#include "uikit/ui_log.h"

namespace UiKit {

namespace gdi = platform::gdi;

namespace {


// Each edge is multiplied by the DPI percent; at 150, {2,4,10,20} becomes {3,6,15,30}. Without a
// manager the rectangle is kept as it is.
UiRect Scaled(const UiRect& r, const CPaintManagerUI* manager) {
  if (!manager) return r;
  return {manager->Scale(r.left), manager->Scale(r.top), manager->Scale(r.right), manager->Scale(r.bottom)};
}

// Reads key='value' pairs; a malformed pair ends the text. What is left
// unread and keys nobody knows are logged (once per image text: parsed
// texts are cached by the manager).
void ReadPairs(std::wstring_view text, ImageSpec* spec) {
  size_t p = 0;
  const size_t n = text.size();
  auto malformed = [&](size_t at) {
    UILOG("[WARN] %d - image text [%s]: malformed from [%s], the rest is ignored.", platform::WideToAnsi(text).c_str(),
          platform::WideToAnsi(text.substr(at, 40)).c_str());
  };
  // Each pass reads one pair. A value must be followed by a blank or the end of the text.
  while (p < n) {
    while (p < n && text[p] <= L' ') ++p;  // skip control characters and blanks
    if (p >= n) return;
    const size_t pair_start = p;
    // The key runs to a blank or "=".
    size_t key_start = p;
    while (p < n && text[p] != L' ' && text[p] != L'=') ++p;
    std::wstring_view key = text.substr(key_start, p - key_start);
    while (p < n && text[p] == L' ') ++p;
    // "btn.png" has no "=" at all, so it is taken silently as a bare name. "file='a.png' b" ends
    // on a key without "=" after a pair, which is logged.
    if (p >= n || text[p] != L'=') {
      // A bare image name ("btn_normal.png") is a text without any pair.
      if (pair_start > 0 || text.find(L'=') != std::wstring_view::npos) malformed(pair_start);
      return;
    }
    ++p;
    while (p < n && text[p] == L' ') ++p;
    // Values sit between single quotes with no escaping, so a value cannot contain a quote.
    if (p >= n || text[p] != L'\'') return malformed(pair_start);
    ++p;
    size_t value_start = p;
    while (p < n && text[p] != L'\'') ++p;
    if (p >= n) return malformed(pair_start);
    std::wstring_view value = text.substr(value_start, p - value_start);
    ++p;  // closing quote
    // An empty value such as source='' leaves the field as it was, including a value set by the
    // image text before the modifier.
    if (!value.empty()) {
      if (key == L"file" || key == L"res") spec->name = value;
      else if (key == L"restype") spec->restype = value;
      else if (key == L"dest") spec->dest = ParseRect(value);
      else if (key == L"source") spec->source = ParseRect(value);
      else if (key == L"corner") spec->corner = ParseRect(value);
      else if (key == L"padding") spec->padding = ParseRect(value);
      else if (key == L"mask") spec->mask = ParseColor(value);
      else if (key == L"fade") spec->fade = static_cast<uint8_t>(std::clamp(ParseInt(value), 0, 255));
      else if (key == L"hole") spec->hole = ParseBool(value);
      else if (key == L"xtiled") spec->xtiled = ParseBool(value);
      else if (key == L"ytiled") spec->ytiled = ParseBool(value);
      else if (key == L"size") spec->size = ParseSize(value);
      else if (key == L"align") spec->align = value;
      else UILOG("[WARN] %d - image text [%s]: unknown key [%s] ignored.", platform::WideToAnsi(text).c_str(), platform::WideToAnsi(key).c_str());
    }
    if (p >= n) return;
    if (text[p] != L' ') return malformed(p);  // reading goes on only after a blank
    ++p;
  }
}

}  // namespace

void ParseImageSpec(std::wstring_view image_text, std::wstring_view modifier, const CPaintManagerUI* manager,
                    ImageSpec* spec) {
  *spec = ImageSpec();
  spec->image_text = image_text;
  spec->modifier = modifier;
  spec->name = image_text;  // a bare name stays the name
  ReadPairs(image_text, spec);
  // The modifier is read last, so its keys override the image text's. For example, a control's
  // dest='...' replaces one in the skin's image text.
  ReadPairs(modifier, spec);
  if (manager) {
    spec->dest = Scaled(spec->dest, manager);
    spec->source = Scaled(spec->source, manager);
    spec->corner = Scaled(spec->corner, manager);
    spec->padding = Scaled(spec->padding, manager);
    int scale = manager->GetDpiScale();
    if (scale != 100) {
      std::wstring name;
      std::wstring at = L"@" + std::to_wstring(scale) + L".";
      for (wchar_t c : spec->name) {
        if (c == L'.') name += at;
        else name.push_back(c);
      }
      spec->name = name;
    }
  }
}

bool PlaceImage(const UiRect& control, UiSize size, std::wstring_view align, const UiRect& padding, UiRect* dest) {
  // Returns the index of the word found earliest in the align text, or -1 when none occurs; -1
  // leaves that axis of dest as it was.
  auto first_of = [&](std::initializer_list<std::wstring_view> words) -> int {
    size_t best = std::wstring_view::npos;
    int which = -1, i = 0;
    for (auto w : words) {
      size_t at = align.find(w);
      if (at != std::wstring_view::npos && at < best) {
        best = at;
        which = i;
      }
      ++i;
    }
    return which;
  };
  switch (first_of({L"left", L"center", L"right"})) {
    case 0: dest->left = control.left; break;
    // Centring: for a control spanning 0..100 and an image 20 wide, left is 40 and right is 60.
    case 1: dest->left = control.left + (control.right - size.cx - control.left) / 2; break;
    case 2: dest->left = control.right - size.cx; break;
    default: break;
  }
  if (first_of({L"left", L"center", L"right"}) >= 0) dest->right = dest->left + size.cx;
  switch (first_of({L"top", L"vcenter", L"bottom"})) {
    case 0: dest->top = control.top; break;
    case 1: dest->top = control.top + (control.bottom - size.cy - control.top) / 2; break;
    case 2: dest->top = control.bottom - size.cy; break;
    default: break;
  }
  if (first_of({L"top", L"vcenter", L"bottom"}) >= 0) dest->bottom = dest->top + size.cy;
  dest->left += padding.left;
  dest->top += padding.top;
  dest->right += padding.left - padding.right;
  dest->bottom += padding.top - padding.bottom;
  // Only the right and bottom edges are held inside the control.
  dest->right = std::min(dest->right, control.right);
  dest->bottom = std::min(dest->bottom, control.bottom);
  return true;
}

void DrawSlicedImage(gdi::DC& dc, const ImageRecord& image, const UiRect& dest, const UiRect& paint,
                     const UiRect& src, const UiRect& corner_in, uint8_t fade, bool hole, bool xtiled, bool ytiled) {
  const gdi::Bitmap& bmp = image.bitmap;
  if (!bmp.valid() || dest.IsEmpty() || src.IsEmpty()) return;
  // Nothing leaves the destination, also when the corners are wider than it.
  const UiRect visible = dest.Intersect(paint);
  if (visible.IsEmpty()) return;
  // Negative corners count as zero.
  const UiRect c{std::max(0, corner_in.left), std::max(0, corner_in.top), std::max(0, corner_in.right),
                 std::max(0, corner_in.bottom)};
  // The clip keeps corner pieces wider than the destination from spilling out. It is popped at the
  // end of the function.
  dc.PushClip(visible);
  auto piece = [&](const UiRect& to, const UiRect& from) {
    if (to.IsEmpty() || from.IsEmpty() || !to.Intersects(visible)) return;
    dc.DrawBitmap(bmp, from, to, fade);
  };
  // Middle slice.
  if (!hole) {
    UiRect to{dest.left + c.left, dest.top + c.top, dest.right - c.right, dest.bottom - c.bottom};
    UiRect from{src.left + c.left, src.top + c.top, src.right - c.right, src.bottom - c.bottom};
    if (!to.IsEmpty() && !from.IsEmpty() && to.Intersects(visible)) {
      // One tile is the middle part of the source, drawn at its own size.
      const int tw = from.width(), th = from.height();
      // Tiles start at the slice's edge; only those meeting the visible part are drawn.
      auto first = [](int start, int clip_start, int step) {
        // This snaps to the tile grid at or before the clip start: start 10, clip 35 and step 10
        // give 30. Tiles wholly above or left of the visible part are skipped.
        return clip_start <= start ? start : start + (clip_start - start) / step * step;
      };
      if (!xtiled && !ytiled) {
        piece(to, from);
      } else if (xtiled && ytiled) {
        for (int y = first(to.top, visible.top, th); y < std::min(to.bottom, visible.bottom); y += th) {
          // The last tile in a row or column is cut short by using a shorter strip of the source,
          // not by scaling it.
          int h = std::min(th, to.bottom - y);
          for (int x = first(to.left, visible.left, tw); x < std::min(to.right, visible.right); x += tw) {
            int w = std::min(tw, to.right - x);
            piece({x, y, x + w, y + h}, {from.left, from.top, from.left + w, from.top + h});
          }
        }
      } else if (xtiled) {
        for (int x = first(to.left, visible.left, tw); x < std::min(to.right, visible.right); x += tw) {
          int w = std::min(tw, to.right - x);
          piece({x, to.top, x + w, to.bottom}, {from.left, from.top, from.left + w, from.bottom});
        }
      } else {
        for (int y = first(to.top, visible.top, th); y < std::min(to.bottom, visible.bottom); y += th) {
          int h = std::min(th, to.bottom - y);
          piece({to.left, y, to.right, y + h}, {from.left, from.top, from.right, from.top + h});
        }
      }
    }
  }
  // Corners are copied at their own size. Edge strips are stretched along one axis only, and the
  // middle fills what is left.
  if (c.left > 0 && c.top > 0)
    piece({dest.left, dest.top, dest.left + c.left, dest.top + c.top}, {src.left, src.top, src.left + c.left, src.top + c.top});
  if (c.top > 0)
    piece({dest.left + c.left, dest.top, dest.right - c.right, dest.top + c.top},
          {src.left + c.left, src.top, src.right - c.right, src.top + c.top});
  if (c.right > 0 && c.top > 0)
    piece({dest.right - c.right, dest.top, dest.right, dest.top + c.top},
          {src.right - c.right, src.top, src.right, src.top + c.top});
  if (c.left > 0)
    piece({dest.left, dest.top + c.top, dest.left + c.left, dest.bottom - c.bottom},
          {src.left, src.top + c.top, src.left + c.left, src.bottom - c.bottom});
  if (c.right > 0)
    piece({dest.right - c.right, dest.top + c.top, dest.right, dest.bottom - c.bottom},
          {src.right - c.right, src.top + c.top, src.right, src.bottom - c.bottom});
  if (c.left > 0 && c.bottom > 0)
    piece({dest.left, dest.bottom - c.bottom, dest.left + c.left, dest.bottom},
          {src.left, src.bottom - c.bottom, src.left + c.left, src.bottom});
  if (c.bottom > 0)
    piece({dest.left + c.left, dest.bottom - c.bottom, dest.right - c.right, dest.bottom},
          {src.left + c.left, src.bottom - c.bottom, src.right - c.right, src.bottom});
  if (c.right > 0 && c.bottom > 0)
    piece({dest.right - c.right, dest.bottom - c.bottom, dest.right, dest.bottom},
          {src.right - c.right, src.bottom - c.bottom, src.right, src.bottom});
  dc.PopClip();
}

// Returns false without a manager or spec, with an empty name, or when the image cannot be loaded.
// It returns true otherwise, even when nothing ends up drawn.
bool DrawImageText(gdi::DC& dc, CPaintManagerUI* manager, const UiRect& control, const UiRect& paint,
                   std::wstring_view image_text, std::wstring_view modifier) {
  if (!manager) return false;
  const ImageSpec* spec = manager->GetImageSpec(image_text, modifier);
  if (!spec) return false;
  UiRect dest = control;
  const UiRect& d = spec->dest;
  // An all-zero dest means the whole control. Otherwise dest is offset from the control's top-left
  // and cut at its right and bottom: control {100,50,300,90} with dest='10,5,500,30' gives
  // {110,55,300,80}.
  if (d.left || d.top || d.right || d.bottom) {
    dest = {control.left + d.left, control.top + d.top, std::min(control.left + d.right, control.right),
            std::min(control.top + d.bottom, control.bottom)};
  }
  // With a size given, alignment and padding place the image and take precedence over dest.
  if (spec->size.cx > 0 && spec->size.cy > 0) PlaceImage(control, spec->size, spec->align, spec->padding, &dest);
  if (spec->name.empty()) return false;
  const ImageRecord* image = manager->GetOrLoadImage(spec->name, spec->restype, spec->mask);
  if (!image) {
    // The flag lives in the cached spec, so each failing image text is logged once and not at
    // every paint.
    if (!spec->load_failure_logged) {
      spec->load_failure_logged = true;
      UILOG("[WARN] %d - image [%s] (restype [%s]) could not be loaded.", platform::WideToAnsi(spec->name).c_str(),
            platform::WideToAnsi(spec->restype).c_str());
    }
    return false;
  }
  UiRect src = spec->source;
  // A zero source means the whole bitmap; a larger one is cut to the bitmap's size.
  if (!src.left && !src.top && !src.right && !src.bottom) src = {0, 0, image->width, image->height};
  src.right = std::min(src.right, image->width);
  src.bottom = std::min(src.bottom, image->height);
  if (!dest.Intersects(control)) return true;
  if (!dest.Intersects(paint)) return true;
  DrawSlicedImage(dc, *image, dest, paint, src, spec->corner, spec->fade, spec->hole, spec->xtiled, spec->ytiled);
  return true;
}

void DrawPlainText(gdi::DC& dc, CPaintManagerUI* manager, UiRect* rect, std::wstring_view text, Color color,
                   int font_id, uint32_t style) {
  if (text.empty() || !manager) return;
  const gdi::Font& font = manager->GetFont(font_id);
  // Layered windows and the GDI+ text setting take this path, which turns off prefix processing
  // and passes the extra argument 254.
  if (manager->IsLayered() || manager->IsUseGdiplusText()) {
    dc.DrawText(platform::WideToUtf8String(text), rect, font, color, style | gdi::DT_NOPREFIX, 254);
    return;
  }
  size_t at = text.find(L"&#x");
  if (at != std::wstring_view::npos) {
    // One character given by its hexadecimal code.
    std::wstring code(text.substr(at + 3, 4));
    if (!code.empty() && code.back() == L' ') code.pop_back();
    if (!code.empty() && code.back() == L';') code.pop_back();
    wchar_t ch = static_cast<wchar_t>(std::wcstoul(code.c_str(), nullptr, 16));
    std::wstring one(1, ch);
    dc.DrawText(platform::WideToUtf8String(one), rect, font, color, style);
    return;
  }
  dc.DrawText(platform::WideToUtf8String(text), rect, font, color, style);
}

void FillColor(gdi::DC& dc, const UiRect& rect, Color color) { dc.FillRect(rect, color); }

void FillGradient(gdi::DC& dc, const UiRect& rect, Color first, Color second, bool vertical) {
  // Both colours get the average of their alphas: 255 and 128 give 191. A zero average draws
  // nothing.
  uint32_t opacity = ((first >> 24) + (second >> 24)) / 2;
  if (opacity == 0) return;
  dc.FillGradient(rect, (first & 0xFFFFFF) | opacity << 24, (second & 0xFFFFFF) | opacity << 24, vertical);
}

void DrawFrame(gdi::DC& dc, const UiRect& rect, int width, Color color) { dc.DrawFrame(rect, width, color); }

void DrawRoundFrame(gdi::DC& dc, const UiRect& rect, int cx, int cy, int width, Color color, bool fill,
                    Color fill_color) {
  dc.DrawRoundFrame(rect, cx, cy, width, color, fill, fill_color);
}

void DrawLine(gdi::DC& dc, const UiRect& rect, int width, Color color, int style) {
  // The rectangle's top-left and bottom-right are the line's two endpoints.
  dc.DrawLine(rect.left, rect.top, rect.right, rect.bottom, width, color, style);
}

}  // namespace UiKit
