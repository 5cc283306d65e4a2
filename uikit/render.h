// Stateless drawing operations that controls call while they paint: image
// texts (placed, sliced, tiled and blended bitmaps), plain text, fills,
// gradients and frames. Fonts, images, colours and the DPI scale come from
// the window's paint manager.
//
// An image text is a bare image name ("btn_normal.png") or key='value'
// pairs separated by single blanks ("file='box.png' source='1,1,22,22'").
// Keys: file, res, restype, dest, source, corner, mask, fade, hole,
// xtiled, ytiled, size, align, padding; unknown keys are ignored, and a
// malformed pair ends the text (what was read before it counts).
#pragma once

#include <string>
#include <string_view>

#include "platform/gdi/gdi.h"
#include "uikit/ui_base.h"

namespace UiKit {

struct ImageRecord;

struct ImageSpec {
  std::wstring image_text, modifier;
  std::wstring name;
  std::wstring restype;
  UiRect dest, source, corner, padding;
  Color mask = 0;
  uint8_t fade = 255;
  bool hole = false, xtiled = false, ytiled = false;
  UiSize size;
  std::wstring align;
  mutable bool load_failure_logged = false;  // the image's load failure is logged once
};

// Fills `spec` from the image text and then the modifier (whose keys win).
// With a manager, dest, source, corner and padding are scaled by its DPI
// scale, and at a scale other than 100 every "." in the name becomes
// "@<scale>." (btn.png -> btn@150.png).
void ParseImageSpec(std::wstring_view image_text, std::wstring_view modifier, const CPaintManagerUI* manager,
                    ImageSpec* spec);

// Places an image of `size` inside `control` by the align words; always true.
bool PlaceImage(const UiRect& control, UiSize size, std::wstring_view align, const UiRect& padding, UiRect* dest);

// Draws `src` of the bitmap into `dest` in nine slices (corners keep their
// size, edges stretch along their length, the middle stretches or tiles,
// or is left out with `hole`), blended with constant opacity `fade`. Only
// pieces meeting `paint` are drawn.
void DrawSlicedImage(platform::gdi::DC& dc, const ImageRecord& image, const UiRect& dest, const UiRect& paint,
                     const UiRect& src, const UiRect& corner, uint8_t fade, bool hole, bool xtiled, bool ytiled);

// Draws an image text into the control rectangle. False when the image name
// is empty or the image does not load (the caller then falls back); true
// otherwise, also when nothing is visible.
bool DrawImageText(platform::gdi::DC& dc, CPaintManagerUI* manager, const UiRect& control, const UiRect& paint,
                   std::wstring_view image_text, std::wstring_view modifier = {});

// Draws (or with DT_CALCRECT measures into *rect) plain text in the font of
// `font_id` (the default font when unknown). Through the classic path the
// colour's alpha is ignored and a text made of "&#x" + up to four hex
// digits + ";" draws that one character; through the layered path
// (layered windows, `gdiplustext`) the text is drawn as it is with alpha 254.
void DrawPlainText(platform::gdi::DC& dc, CPaintManagerUI* manager, UiRect* rect, std::wstring_view text, Color color,
                   int font_id, uint32_t style);

// Fills with a colour; nothing when its alpha is 0.
void FillColor(platform::gdi::DC& dc, const UiRect& rect, Color color);
// A two-colour gradient; its opacity is the mean of the two alphas (0: nothing).
void FillGradient(platform::gdi::DC& dc, const UiRect& rect, Color first, Color second, bool vertical);
// An outline `width` pixels wide inside the rectangle.
void DrawFrame(platform::gdi::DC& dc, const UiRect& rect, int width, Color color);
// A rounded outline, filled when asked (with the pen colour when the fill
// colour's alpha is 0).
void DrawRoundFrame(platform::gdi::DC& dc, const UiRect& rect, int cx, int cy, int width, Color color,
                    bool fill = false, Color fill_color = 0);
void DrawLine(platform::gdi::DC& dc, const UiRect& rect, int width, Color color, int style = 0);

}  // namespace UiKit
