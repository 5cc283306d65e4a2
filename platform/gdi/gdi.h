// Device contexts, bitmaps, fonts and text over cairo and Pango.
//
// A Bitmap is a cairo image surface in ARGB32: one 32-bit value per pixel
// with alpha in the top byte and blue in the lowest, colours premultiplied
// by alpha, rows top-down. A DC draws into one Bitmap; it keeps a clip stack
// and nothing else between calls (no selected objects: every call names its
// font and colour).
//
// Colours are 32-bit ARGB values, alpha first ("#AARRGGBB"). Fills, frames,
// gradients and bitmaps honour the alpha byte; text is drawn with the red,
// green and blue bytes only, fully opaque, as the classic text routine
// does, unless the caller asks for a text alpha.
//
// Fonts are Pango font descriptions: a face name resolved through
// fontconfig (a face that is not installed falls back, e.g. "Segoe UI" to
// DejaVu Sans, CJK text to Noto Sans CJK), a size in pixels (the em height)
// and bold, italic and underline flags. Pango shapes the text, so Arabic
// runs right to left and CJK draws from the CJK fonts. The font options
// (grey anti-aliasing, slight hinting, metrics hinting) are fixed here and
// do not follow the X server's settings, so the same text gives the same
// pixels in an image surface and on any display.
//
// Everything here belongs to the thread that uses it (the UI thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;
typedef struct _PangoFontDescription PangoFontDescription;

namespace platform::gdi {

using Color = uint32_t;  // 0xAARRGGBB

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  // The common part; an empty rectangle when they do not meet.
  Rect Intersect(const Rect& o) const;
  bool Intersects(const Rect& o) const { return !Intersect(o).IsEmpty(); }
  // The smallest rectangle holding both (an empty one counts as nothing).
  Rect Union(const Rect& o) const;
  Rect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  bool operator==(const Rect&) const = default;
};

// ---- bitmaps ----------------------------------------------------------------

class Bitmap {
 public:
  Bitmap() = default;
  // A w x h bitmap, every pixel 0 (transparent). Sizes below 1 give an
  // invalid bitmap.
  Bitmap(int width, int height);
  // A bitmap for an area of w x h units shown at `scale` (1 to 8) pixels per
  // unit, as a window on a screen with that scale factor: it holds
  // (w * scale) x (h * scale) pixels, and a DC on it draws in units. Text,
  // lines and fills are drawn at the full resolution; pictures are scaled
  // smoothly.
  Bitmap(int width, int height, int scale);
  ~Bitmap();
  Bitmap(Bitmap&& o) noexcept;
  Bitmap& operator=(Bitmap&& o) noexcept;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  bool valid() const { return surface_ != nullptr; }
  // The size in pixels (units times scale()).
  int width() const { return width_; }
  int height() const { return height_; }
  int scale() const { return scale_; }
  // Pixel rows, `width()` values each; call MarkDirty() after writing.
  uint32_t* Row(int y);
  const uint32_t* Row(int y) const;
  uint32_t Pixel(int x, int y) const;
  void MarkDirty();
  // A copy of the pixels inside `area` (clipped to the bitmap).
  Bitmap Copy(const Rect& area) const;

  // PNG files (for screenshots and reference images).
  bool WritePng(const std::string& path) const;
  static Bitmap ReadPng(const std::string& path);

  cairo_surface_t* surface() const { return surface_; }

 private:
  cairo_surface_t* surface_ = nullptr;
  int width_ = 0, height_ = 0;
  int scale_ = 1;
};

// ---- fonts ------------------------------------------------------------------

struct FontMetrics {
  int height = 0;            // ascent + descent, in pixels
  int ascent = 0;
  int descent = 0;
  int external_leading = 0;  // extra line gap the font asks for
  int ave_char_width = 0;
};

class Font {
 public:
  // `face` empty: the system's default face ("Sans"). `size_px` below 1 is 12.
  Font(std::string face, int size_px, bool bold = false, bool italic = false, bool underline = false);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  const std::string& face() const { return face_; }
  int size() const { return size_; }
  bool bold() const { return bold_; }
  bool italic() const { return italic_; }
  bool underline() const { return underline_; }
  // Measured once, on first use.
  const FontMetrics& metrics() const;
  PangoFontDescription* description() const { return desc_; }

 private:
  std::string face_;
  int size_;
  bool bold_, italic_, underline_;
  PangoFontDescription* desc_;
  mutable bool measured_ = false;
  mutable FontMetrics metrics_;
};

// Text style flags, the classic DT_ values.
constexpr uint32_t DT_LEFT = 0x0;
constexpr uint32_t DT_TOP = 0x0;
constexpr uint32_t DT_CENTER = 0x1;
constexpr uint32_t DT_RIGHT = 0x2;
constexpr uint32_t DT_VCENTER = 0x4;
constexpr uint32_t DT_BOTTOM = 0x8;
constexpr uint32_t DT_WORDBREAK = 0x10;
constexpr uint32_t DT_SINGLELINE = 0x20;
constexpr uint32_t DT_NOCLIP = 0x100;
constexpr uint32_t DT_CALCRECT = 0x400;
constexpr uint32_t DT_NOPREFIX = 0x800;
constexpr uint32_t DT_PATH_ELLIPSIS = 0x4000;  // the ellipsis in the middle: a path keeps its end
constexpr uint32_t DT_END_ELLIPSIS = 0x8000;

// ---- the device context -------------------------------------------------------

class DC {
 public:
  explicit DC(Bitmap& target);
  ~DC();
  DC(const DC&) = delete;
  DC& operator=(const DC&) = delete;

  Bitmap& target() { return *target_; }

  // Clipping: each push narrows the clip until its pop.
  void PushClip(const Rect& rect);
  void PushRoundClip(const Rect& rect, int ellipse_cx, int ellipse_cy);
  void PopClip();
  // The bounds of the current clip (the whole bitmap without one).
  Rect ClipBox() const;

  // Sets every pixel inside the clip to `color` (no blending).
  void Clear(Color color);
  // Blends `color` over the rectangle; alpha 0 draws nothing.
  void FillRect(const Rect& rect, Color color);
  // A linear gradient from `from` at the top (vertical) or left edge to
  // `to` at the other edge; each colour carries its own alpha.
  void FillGradient(const Rect& rect, Color from, Color to, bool vertical);
  // An outline `width` pixels wide lying inside the rectangle.
  void DrawFrame(const Rect& rect, int width, Color color);
  // An outline with rounded corners (ellipse cx x cy), inside the rectangle,
  // optionally filled.
  void DrawRoundFrame(const Rect& rect, int ellipse_cx, int ellipse_cy, int width, Color color, bool fill,
                      Color fill_color);
  // A line from (x1, y1) to (x2, y2); style 0 solid, 1 dashed, 2 dotted.
  void DrawLine(int x1, int y1, int x2, int y2, int width, Color color, int style = 0);
  // Draws the `src` part of `bitmap` stretched into `dst`, source-over with
  // the bitmap's own (premultiplied) alpha times `alpha` / 255. Pixels
  // outside `src` never bleed into the result.
  void DrawBitmap(const Bitmap& bitmap, const Rect& src, const Rect& dst, uint8_t alpha = 255);

  // Draws `utf8` into `rect` with the DT_ flags, or with DT_CALCRECT only
  // measures: `rect` then gets the text's width and height (its left and
  // top stay). Returns the text's height. One line of text wider than
  // `rect` ends with an ellipsis even without DT_END_ELLIPSIS (unless
  // DT_NOCLIP); with DT_PATH_ELLIPSIS the ellipsis stands in its middle.
  // `text_alpha` 255 is the classic opaque text.
  int DrawText(std::string_view utf8, Rect* rect, const Font& font, Color color, uint32_t flags,
               uint8_t text_alpha = 255);

  cairo_t* cairo() const { return cr_; }

 private:
  Bitmap* target_;
  cairo_t* cr_;
  std::vector<Rect> clip_boxes_;
};

// Measures text like DrawText with DT_CALCRECT, without a target.
Rect MeasureText(std::string_view utf8, const Rect& bounds, const Font& font, uint32_t flags);

// How much of one line of text fits into `max_width` pixels. Text is cut
// only between characters as the user sees them (never inside an Arabic
// ligature or a combining sequence); Pango shapes each candidate, so the
// widths hold for right-to-left runs too.
struct TextFit {
  size_t bytes = 0;    // the longest prefix that fits
  int width = 0;       // its width in pixels
  bool all = false;    // the whole text fits
  // The longest fitting prefix that ends where the line may break (after
  // a blank, between CJK characters, after a hyphen...); 0 when none.
  size_t break_bytes = 0;
  int break_width = 0;
};
TextFit FitText(std::string_view utf8, const Font& font, int max_width);

// How far the ink of the font's letters reaches right of their advance
// (slanted italic letters overhang their box); 0 for upright fonts.
int ItalicOverhang(const Font& font);

// The number of characters of `utf8` that no installed font can draw (they
// would show as boxes); 0 when every script is covered.
int MissingGlyphs(std::string_view utf8, const Font& font);

// Makes the font in `bytes` (a TrueType/OpenType file's contents) usable by
// face name in this process. The bytes go to a private file in the
// temporary folder, removed at exit. False when they are not a font.
bool AddPrivateFont(const std::vector<uint8_t>& bytes);

// The rows of a rounded rectangle of w x h with corner ellipse cx x cy: for
// each row y, the [left, right) span of pixels inside. The shape of rounded
// windows and the outline of their drop shadows.
std::vector<std::pair<int, int>> RoundRectSpans(int width, int height, int ellipse_cx, int ellipse_cy);

}  // namespace platform::gdi
