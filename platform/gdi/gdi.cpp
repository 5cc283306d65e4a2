/*
 * Provides a small drawing layer on cairo and Pango. It offers Rect arithmetic, Bitmap as an owned
 * ARGB32 image surface that can be scaled by an integer factor, and Font as a Pango font
 * description with cached metrics. Text can be measured, fitted and drawn, and DC draws shapes,
 * gradients, bitmaps and text onto a Bitmap under a stack of clip rectangles. All text goes
 * through layouts on a per-thread context with fixed options, so measured and drawn sizes agree.
 * Private fonts are written to temporary files registered with fontconfig, and RoundRectSpans
 * computes the rows of a rounded rectangle without drawing.
 */
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace platform::gdi {

// ---- rectangles ---------------------------------------------------------------

Rect Rect::Intersect(const Rect& o) const {
  // An empty intersection always comes back as the default Rect, so callers never see inverted
  // edges.
  Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
  if (r.IsEmpty()) return {};
  return r;
}

Rect Rect::Union(const Rect& o) const {
  // An empty side is ignored, so the union with an empty rect is the other rect, not stretched
  // toward the empty one's corner.
  if (IsEmpty()) return o;
  if (o.IsEmpty()) return *this;
  return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
}

// ---- bitmaps ----------------------------------------------------------------

Bitmap::Bitmap(int width, int height) {
  // Sizes below 1, or a surface cairo could not create, leave surface_ null and the size 0.
  if (width < 1 || height < 1) return;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return;
  }
  surface_ = s;
  width_ = width;
  height_ = height;
}

Bitmap::Bitmap(int width, int height, int scale) {
  // The surface is scale times larger each way, e.g. 100x50 at scale 2 is 200x100 pixels. Scales
  // outside 1..8 leave the bitmap empty.
  if (scale < 1 || scale > 8 || width < 1 || height < 1) return;
  *this = Bitmap(width * scale, height * scale);
  if (valid()) scale_ = scale;
}

Bitmap::~Bitmap() {
  if (surface_) cairo_surface_destroy(surface_);
}

// A moved-from bitmap is left with no surface and scale 1, so its destructor frees nothing.
Bitmap::Bitmap(Bitmap&& o) noexcept : surface_(o.surface_), width_(o.width_), height_(o.height_), scale_(o.scale_) {
  o.surface_ = nullptr;
  o.width_ = o.height_ = 0;
  o.scale_ = 1;
}

Bitmap& Bitmap::operator=(Bitmap&& o) noexcept {
  if (this != &o) {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = o.surface_;
    width_ = o.width_;
    height_ = o.height_;
    scale_ = o.scale_;
    o.surface_ = nullptr;
    o.width_ = o.height_ = 0;
    o.scale_ = 1;
  }
  return *this;
}

uint32_t* Bitmap::Row(int y) {
  // The flush puts pending cairo drawing into the bytes before they are handed out. Code writing
  // through the pointer must call MarkDirty afterwards, as Copy does. Rows are addressed by
  // cairo's stride, not width*4.
  cairo_surface_flush(surface_);
  return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface_) +
                                     static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(surface_));
}

const uint32_t* Bitmap::Row(int y) const { return const_cast<Bitmap*>(this)->Row(y); }

uint32_t Bitmap::Pixel(int x, int y) const {
  // Coordinates outside the bitmap, or a missing surface, give 0.
  if (!surface_ || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return Row(y)[x];
}

void Bitmap::MarkDirty() {
  if (surface_) cairo_surface_mark_dirty(surface_);
}

Bitmap Bitmap::Copy(const Rect& area) const {
  // The area is clipped to the bitmap first, so an area wholly outside gives an invalid bitmap.
  // The copy has scale 1.
  Rect r = area.Intersect({0, 0, width_, height_});
  Bitmap out(r.width(), r.height());
  if (!out.valid()) return out;
  for (int y = 0; y < r.height(); ++y) {
    std::memcpy(out.Row(y), Row(r.top + y) + r.left, static_cast<size_t>(r.width()) * 4);
  }
  // The rows were written directly, so cairo is told the surface changed.
  out.MarkDirty();
  return out;
}

bool Bitmap::WritePng(const std::string& path) const {
  return surface_ && cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

Bitmap Bitmap::ReadPng(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  Bitmap out;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    out = Bitmap(cairo_image_surface_get_width(s), cairo_image_surface_get_height(s));
    if (out.valid()) {
      // An opaque PNG comes back as RGB24: paint it so that alpha is 255.
      cairo_t* cr = cairo_create(out.surface());
      cairo_set_source_surface(cr, s, 0, 0);
      // SOURCE copies the PNG's pixels rather than blending them over the new surface's
      // transparent start.
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr);
      cairo_destroy(cr);
    }
  }
  // Whether the load worked or not, the loaded surface is destroyed here; on failure the result is
  // an empty bitmap.
  cairo_surface_destroy(s);
  return out;
}

// ---- fonts ------------------------------------------------------------------

namespace {

// One Pango context per thread, with fixed font options, so that text comes
// out the same on every target.
PangoContext* TextContext() {
  // Each thread builds its context on first use, and the holder releases it when the thread exits.
  thread_local struct Holder {
    PangoContext* ctx = nullptr;
    ~Holder() {
      if (ctx) g_object_unref(ctx);
    }
  } holder;
  if (!holder.ctx) {
    holder.ctx = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(holder.ctx, fo);
    cairo_font_options_destroy(fo);
    // The resolution is fixed at 96 rather than taken from the system.
    pango_cairo_context_set_resolution(holder.ctx, 96.0);
    // Alignment follows the caller's flags, not the text's direction.
    pango_context_set_base_dir(holder.ctx, PANGO_DIRECTION_LTR);
  }
  return holder.ctx;
}

}  // namespace

Font::Font(std::string face, int size_px, bool bold, bool italic, bool underline)
    : face_(std::move(face)), size_(size_px < 1 ? 12 : size_px), bold_(bold), italic_(italic), underline_(underline) {
  desc_ = pango_font_description_new();
  pango_font_description_set_family(desc_, face_.empty() ? "Sans" : face_.c_str());
  pango_font_description_set_absolute_size(desc_, static_cast<double>(size_) * PANGO_SCALE);
  pango_font_description_set_weight(desc_, bold_ ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc_, italic_ ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
}

Font::~Font() { pango_font_description_free(desc_); }

const FontMetrics& Font::metrics() const {
  // Measured on the first call and cached. The height is ascent plus descent, the average
  // character width is at least 1, and the external leading is what the line height exceeds that
  // by, never below 0.
  if (!measured_) {
    PangoFontMetrics* m = pango_context_get_metrics(TextContext(), desc_, nullptr);
    metrics_.ascent = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(m));
    metrics_.descent = PANGO_PIXELS_CEIL(pango_font_metrics_get_descent(m));
    metrics_.height = metrics_.ascent + metrics_.descent;
    metrics_.ave_char_width = std::max(1, PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(m)));
    int line = PANGO_PIXELS_CEIL(pango_font_metrics_get_height(m));
    metrics_.external_leading = std::max(0, line - metrics_.height);
    pango_font_metrics_unref(m);
    measured_ = true;
  }
  return metrics_;
}

// ---- text ---------------------------------------------------------------------

namespace {

// The text as Pango gets it: "&" mnemonics taken out (the first marked
// character underlined), line breaks turned into blanks on a single line.
struct PreparedText {
  std::string text;
  int mnemonic = -1;  // byte index of the underlined character
};

PreparedText Prepare(std::string_view in, uint32_t flags) {
  PreparedText out;
  out.text.reserve(in.size());
  // With DT_NOPREFIX every ampersand passes through as text.
  const bool prefix = !(flags & DT_NOPREFIX);
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (prefix && c == '&') {
      // "&&" yields one '&'. A single '&' marks the next character, but only the first mark counts
      // and a trailing '&' is dropped without marking, e.g. "&File && Edit" becomes "File & Edit"
      // with mnemonic 0.
      if (i + 1 < in.size() && in[i + 1] == '&') {
        out.text.push_back('&');
        ++i;
      } else if (out.mnemonic < 0 && i + 1 < in.size()) {
        out.mnemonic = static_cast<int>(out.text.size());
      }
      continue;
    }
    // Only DT_SINGLELINE turns CR and LF into blanks; otherwise the line breaks stay in the text.
    if ((flags & DT_SINGLELINE) && (c == '\n' || c == '\r')) c = ' ';
    out.text.push_back(c);
  }
  return out;
}

struct TextLayout {
  PangoLayout* layout = nullptr;
  int width = 0, height = 0;  // logical size in pixels
  bool width_set = false;
  ~TextLayout() {
    if (layout) g_object_unref(layout);
  }
};

void BuildLayout(TextLayout* tl, std::string_view utf8, int box_width, int box_height, const Font& font,
                 uint32_t flags, bool measuring) {
  PreparedText prepared = Prepare(utf8, flags);
  PangoLayout* layout = pango_layout_new(TextContext());
  // The layout is stored in tl at once, so TextLayout's destructor frees it. Automatic direction
  // is off, so the context's left-to-right base direction holds.
  tl->layout = layout;
  pango_layout_set_auto_dir(layout, FALSE);
  pango_layout_set_font_description(layout, font.description());
  pango_layout_set_text(layout, prepared.text.data(), static_cast<int>(prepared.text.size()));

  PangoAttrList* attrs = pango_attr_list_new();
  // The font's underline spans the whole text. The mnemonic gets its own low underline over
  // exactly one UTF-8 character, from its byte index to the next character's start.
  if (font.underline()) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  if (prepared.mnemonic >= 0) {
    PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_LOW);
    a->start_index = static_cast<guint>(prepared.mnemonic);
    a->end_index = static_cast<guint>(g_utf8_next_char(prepared.text.data() + prepared.mnemonic) - prepared.text.data());
    pango_attr_list_insert(attrs, a);
  }
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);

  // Wrapping needs DT_WORDBREAK without DT_SINGLELINE and breaks at the box width; a negative
  // width counts as 0.
  const bool wrap = (flags & DT_WORDBREAK) && !(flags & DT_SINGLELINE);
  const int w = std::max(0, box_width);
  if (wrap) {
    pango_layout_set_width(layout, w * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    tl->width_set = true;
  }
  // Ellipsizing never applies while measuring, so MeasureText reports the text's full size.
  bool ellipsize = (flags & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS)) && !measuring;
  if (!ellipsize && !measuring && !wrap && !(flags & DT_NOCLIP) && box_width > 0 &&
      pango_layout_get_line_count(layout) == 1) {
    // One line wider than its box: it ends with an ellipsis rather than
    // being cut off (at both ends when centred).
    PangoRectangle natural;
    pango_layout_get_pixel_extents(layout, nullptr, &natural);
    ellipsize = natural.width > w;
  }
  if (ellipsize) {
    pango_layout_set_width(layout, w * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, (flags & DT_PATH_ELLIPSIS) && !wrap ? PANGO_ELLIPSIZE_MIDDLE
                                                                            : PANGO_ELLIPSIZE_END);
    // With wrapping, the height limit makes Pango put the ellipsis on the last line that fits in
    // the box.
    if (wrap) pango_layout_set_height(layout, std::max(1, box_height) * PANGO_SCALE);
    tl->width_set = true;
  }
  pango_layout_set_alignment(layout, (flags & DT_CENTER)  ? PANGO_ALIGN_CENTER
                                     : (flags & DT_RIGHT) ? PANGO_ALIGN_RIGHT
                                                          : PANGO_ALIGN_LEFT);
  PangoRectangle logical;
  // The logical extents, not the ink, give the size used for placement.
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  tl->width = logical.width;
  tl->height = logical.height;
}

}  // namespace

Rect MeasureText(std::string_view utf8, const Rect& bounds, const Font& font, uint32_t flags) {
  TextLayout tl;
  BuildLayout(&tl, utf8, bounds.width(), bounds.height(), font, flags, true);
  // The result keeps the top-left corner of bounds and takes the text's logical size. With
  // DT_WORDBREAK, the width of bounds is the wrap width.
  return {bounds.left, bounds.top, bounds.left + tl.width, bounds.top + tl.height};
}

TextFit FitText(std::string_view utf8, const Font& font, int max_width) {
  TextFit fit;
  // Empty text fits whole with zero width.
  if (utf8.empty()) {
    fit.all = true;
    return fit;
  }
  PangoLayout* layout = pango_layout_new(TextContext());
  pango_layout_set_auto_dir(layout, FALSE);
  pango_layout_set_font_description(layout, font.description());
  auto width_of = [&](size_t bytes) {
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(bytes));
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    return logical.width;
  };
  int whole = width_of(utf8.size());
  // When the whole string fits, the break fields also point at its end.
  if (whole <= max_width) {
    fit.bytes = utf8.size();
    fit.width = whole;
    fit.all = true;
    fit.break_bytes = utf8.size();
    fit.break_width = whole;
    g_object_unref(layout);
    return fit;
  }
  // Cut positions: character offsets where a cursor may stand, with the
  // line-break opportunities among them (a break before character i).
  int n_attrs = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &n_attrs);
  std::vector<size_t> cuts;          // byte offsets, increasing
  std::vector<bool> may_break;
  const char* text = utf8.data();
  const char* end = text + utf8.size();
  const char* at = text;
  // The log attributes are per character position, including one past the end. The walk keeps a
  // byte pointer in step with them, records each cursor position after position 0 as a cut, and
  // marks whether a line may break there; the very end is never a break.
  for (int i = 0; i < n_attrs && at <= end; ++i) {
    if (i > 0 && attrs[i].is_cursor_position) {
      cuts.push_back(static_cast<size_t>(at - text));
      may_break.push_back(attrs[i].is_line_break && i < n_attrs - 1);
    }
    if (at == end) break;
    at = g_utf8_find_next_char(at, end);
    if (!at) at = end;
  }
  // Widths grow with the prefix: the last cut that fits, by bisection.
  size_t lo = 0, hi = cuts.size();  // cuts[0, lo) fit; cuts[hi, ...) do not
  // The cache holds measured prefix widths (-1 means not measured), so the final answer reuses
  // widths the search already took.
  std::vector<int> widths(cuts.size(), -1);
  while (lo < hi) {
    // E.g. 5 cuts of which the first 3 fit: mid 2 fits (lo 3), mid 4 fails (hi 4), mid 3 fails (hi
    // 3); the result is cuts[2].
    size_t mid = (lo + hi) / 2;
    widths[mid] = width_of(cuts[mid]);
    if (widths[mid] <= max_width) lo = mid + 1;
    else hi = mid;
  }
  // When even the first cut is too wide, bytes and width keep TextFit's defaults.
  if (lo > 0) {
    fit.bytes = cuts[lo - 1];
    fit.width = widths[lo - 1] >= 0 ? widths[lo - 1] : width_of(fit.bytes);
    // Walks back from the longest fitting prefix to the nearest cut where a break is allowed. The
    // break fields stay unset when there is none.
    for (size_t i = lo; i-- > 0;) {
      // The line may break before the character that follows this prefix.
      if (may_break[i]) {
        fit.break_bytes = cuts[i];
        fit.break_width = widths[i] >= 0 ? widths[i] : width_of(cuts[i]);
        break;
      }
    }
  }
  g_object_unref(layout);
  return fit;
}

int ItalicOverhang(const Font& font) {
  // The overhang is how far the ink of a sample string reaches past its logical right edge, never
  // below 0. Upright fonts give 0 without measuring.
  if (!font.italic()) return 0;
  PangoLayout* layout = pango_layout_new(TextContext());
  pango_layout_set_font_description(layout, font.description());
  pango_layout_set_text(layout, "lH", -1);
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  g_object_unref(layout);
  return std::max(0, ink.x + ink.width - (logical.x + logical.width));
}

int MissingGlyphs(std::string_view utf8, const Font& font) {
  TextLayout tl;
  // Built unwrapped and with mnemonics off, so every input character is shaped and counted.
  BuildLayout(&tl, utf8, -1, -1, font, DT_NOPREFIX, true);
  return pango_layout_get_unknown_glyphs_count(tl.layout);
}

int DC::DrawText(std::string_view utf8, Rect* rect, const Font& font, Color color, uint32_t flags,
                 uint8_t text_alpha) {
  // DT_CALCRECT only measures: rect becomes the text's size and nothing is drawn.
  if (flags & DT_CALCRECT) {
    *rect = MeasureText(utf8, *rect, font, flags);
    return rect->height();
  }
  if (utf8.empty()) return 0;
  TextLayout tl;
  BuildLayout(&tl, utf8, rect->width(), rect->height(), font, flags, false);
  int x = rect->left;
  // When Pango was given a width, it aligns the lines itself. Otherwise x is shifted here, e.g.
  // centring 60-wide text in a 100-wide box starts at left+20.
  if (!tl.width_set) {
    if (flags & DT_CENTER) x += (rect->width() - tl.width) / 2;
    else if (flags & DT_RIGHT) x += rect->width() - tl.width;
  }
  int y = rect->top;
  // Vertical centring and bottom alignment apply only to single-line text.
  if (flags & DT_SINGLELINE) {
    if (flags & DT_VCENTER) y += (rect->height() - tl.height) / 2;
    else if (flags & DT_BOTTOM) y += rect->height() - tl.height;
  }
  cairo_save(cr_);
  if (!(flags & DT_NOCLIP)) {
    cairo_rectangle(cr_, rect->left, rect->top, rect->width(), rect->height());
    cairo_clip(cr_);
  }
  // The text's alpha comes from text_alpha, not from color's top byte. Save and restore keep this
  // colour and the clip out of later drawing.
  cairo_set_source_rgba(cr_, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                        text_alpha / 255.0);
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout(cr_, tl.layout);
  cairo_restore(cr_);
  return tl.height;
}

// ---- drawing --------------------------------------------------------------------

namespace {

void SetColor(cairo_t* cr, Color c) {
  // A Color is 0xAARRGGBB: alpha in the top byte, then red, green and blue.
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        ((c >> 24) & 0xFF) / 255.0);
}

void AddColorStop(cairo_pattern_t* p, double offset, Color c) {
  cairo_pattern_add_color_stop_rgba(p, offset, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                    (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
}

void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
  // The radii are capped at half the width and the height; a zero radius falls back to a plain
  // rectangle.
  rx = std::min(rx, w / 2);
  ry = std::min(ry, h / 2);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  // Each corner is a unit-circle arc scaled to the radii; restore undoes the transform but keeps
  // the path. The corners go clockwise from the top right, and cairo joins them with straight
  // edges.
  auto corner = [&](double cx, double cy, double a1, double a2) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, a1, a2);
    cairo_restore(cr);
  };
  corner(x + w - rx, y + ry, -M_PI / 2, 0);
  corner(x + w - rx, y + h - ry, 0, M_PI / 2);
  corner(x + rx, y + h - ry, M_PI / 2, M_PI);
  corner(x + rx, y + ry, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

DC::DC(Bitmap& target) : target_(&target), cr_(cairo_create(target.surface())) {
  // Drawing is in units; the pixels are finer on a scaled bitmap.
  if (target.scale() > 1) cairo_scale(cr_, target.scale(), target.scale());
}

DC::~DC() { cairo_destroy(cr_); }

void DC::PushClip(const Rect& rect) {
  cairo_save(cr_);
  cairo_rectangle(cr_, rect.left, rect.top, std::max(0, rect.width()), std::max(0, rect.height()));
  cairo_clip(cr_);
  // Each push records its intersection with the current box, so ClipBox stays the innermost
  // rectangle. A round clip records its bounding rectangle.
  clip_boxes_.push_back(ClipBox().Intersect(rect));
}

void DC::PushRoundClip(const Rect& rect, int ellipse_cx, int ellipse_cy) {
  // ellipse_cx and ellipse_cy are diameters, halved into radii.
  cairo_save(cr_);
  RoundRectPath(cr_, rect.left, rect.top, std::max(0, rect.width()), std::max(0, rect.height()), ellipse_cx / 2.0,
                ellipse_cy / 2.0);
  cairo_clip(cr_);
  clip_boxes_.push_back(ClipBox().Intersect(rect));
}

void DC::PopClip() {
  // A pop without a push is ignored, so no cairo state is restored that this DC did not save.
  if (clip_boxes_.empty()) return;
  clip_boxes_.pop_back();
  cairo_restore(cr_);
}

Rect DC::ClipBox() const {
  if (!clip_boxes_.empty()) return clip_boxes_.back();
  // With no clip, the box is the whole target in units, e.g. a 200x100 bitmap at scale 2 gives
  // 100x50.
  return {0, 0, target_->width() / target_->scale(), target_->height() / target_->scale()};
}

void DC::Clear(Color color) {
  cairo_save(cr_);
  // SOURCE replaces pixels together with their alpha, so a transparent colour erases the target.
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  SetColor(cr_, color);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void DC::FillRect(const Rect& rect, Color color) {
  // A fully transparent colour or an empty rect draws nothing.
  if ((color >> 24) == 0 || rect.IsEmpty()) return;
  SetColor(cr_, color);
  cairo_rectangle(cr_, rect.left, rect.top, rect.width(), rect.height());
  cairo_fill(cr_);
}

void DC::FillGradient(const Rect& rect, Color from, Color to, bool vertical) {
  if (rect.IsEmpty()) return;
  cairo_pattern_t* p = vertical ? cairo_pattern_create_linear(0, rect.top, 0, rect.bottom)
                                : cairo_pattern_create_linear(rect.left, 0, rect.right, 0);
  AddColorStop(p, 0, from);
  AddColorStop(p, 1, to);
  cairo_set_source(cr_, p);
  cairo_rectangle(cr_, rect.left, rect.top, rect.width(), rect.height());
  cairo_fill(cr_);
  cairo_pattern_destroy(p);
}

void DC::DrawFrame(const Rect& rect, int width, Color color) {
  if (width <= 0 || rect.IsEmpty() || (color >> 24) == 0) return;
  // The band between the rectangle and the rectangle shrunk by `width`.
  cairo_save(cr_);
  // The even-odd rule leaves the inner rectangle unpainted. When the band would leave no inner
  // area, only the outer rect is added and all of it is filled.
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr_, rect.left, rect.top, rect.width(), rect.height());
  int iw = rect.width() - 2 * width, ih = rect.height() - 2 * width;
  if (iw > 0 && ih > 0) cairo_rectangle(cr_, rect.left + width, rect.top + width, iw, ih);
  SetColor(cr_, color);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void DC::DrawRoundFrame(const Rect& rect, int ellipse_cx, int ellipse_cy, int width, Color color, bool fill,
                        Color fill_color) {
  if (rect.IsEmpty()) return;
  // The stroke is centred on the path, so the path is inset by half the width to keep the stroke
  // inside rect.
  double inset = width / 2.0;
  RoundRectPath(cr_, rect.left + inset, rect.top + inset, rect.width() - 2 * inset, rect.height() - 2 * inset,
                ellipse_cx / 2.0, ellipse_cy / 2.0);
  if (fill) {
    // A fill colour with zero alpha means the frame colour is used.
    SetColor(cr_, (fill_color >> 24) == 0 ? color : fill_color);
    if (width > 0) cairo_fill_preserve(cr_);
    else cairo_fill(cr_);
  }
  if (width > 0) {
    SetColor(cr_, color);
    cairo_set_line_width(cr_, width);
    cairo_stroke(cr_);
  }
  // Drops any path left unconsumed, e.g. when width is 0 and there is no fill.
  cairo_new_path(cr_);
}

void DC::DrawLine(int x1, int y1, int x2, int y2, int width, Color color, int style) {
  if (width <= 0) return;
  cairo_save(cr_);
  // Odd widths are shifted half a pixel so the line covers whole pixels rather than straddling
  // two.
  double off = (width % 2) ? 0.5 : 0.0;
  cairo_move_to(cr_, x1 + off, y1 + off);
  cairo_line_to(cr_, x2 + off, y2 + off);
  cairo_set_line_width(cr_, width);
  // Style 1 dashes 3 widths on and 1 off, and style 2 alternates 1 and 1; any other style draws a
  // solid line.
  if (style == 1) {
    double dash[] = {3.0 * width, 1.0 * width};
    cairo_set_dash(cr_, dash, 2, 0);
  } else if (style == 2) {
    double dash[] = {1.0 * width, 1.0 * width};
    cairo_set_dash(cr_, dash, 2, 0);
  }
  SetColor(cr_, color);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

void DC::DrawBitmap(const Bitmap& bitmap, const Rect& src_in, const Rect& dst, uint8_t alpha) {
  if (!bitmap.valid() || alpha == 0 || dst.IsEmpty()) return;
  Rect src = src_in.Intersect({0, 0, bitmap.width(), bitmap.height()});
  if (src.IsEmpty()) return;
  // Pixel for pixel when the sizes match on an unscaled target; otherwise
  // (stretched, or enlarged on a scaled target) sampled smoothly.
  const bool same_size = src.width() == dst.width() && src.height() == dst.height() && target_->scale() == 1;
  cairo_save(cr_);
  cairo_rectangle(cr_, dst.left, dst.top, dst.width(), dst.height());
  cairo_clip(cr_);
  cairo_surface_t* part = nullptr;
  if (same_size) {
    // Offsetting the source by dst minus src puts src's corner on dst's corner, and the clip keeps
    // drawing inside dst.
    cairo_set_source_surface(cr_, bitmap.surface(), dst.left - src.left, dst.top - src.top);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
  } else {
    // A sub-surface with padded edges: stretching never samples outside src.
    part = cairo_surface_create_for_rectangle(bitmap.surface(), src.left, src.top, src.width(), src.height());
    cairo_translate(cr_, dst.left, dst.top);
    cairo_scale(cr_, static_cast<double>(dst.width()) / src.width(), static_cast<double>(dst.height()) / src.height());
    cairo_set_source_surface(cr_, part, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_BILINEAR);
  }
  if (alpha == 255) cairo_paint(cr_);
  else cairo_paint_with_alpha(cr_, alpha / 255.0);
  cairo_restore(cr_);
  // The sub-surface is destroyed only after restore has dropped the pattern that used it.
  if (part) cairo_surface_destroy(part);
}

// ---- private fonts ----------------------------------------------------------------

namespace {
std::mutex g_font_files_mutex;
std::vector<std::string>* g_font_files = nullptr;
void RemoveFontFiles() {
  std::lock_guard<std::mutex> lock(g_font_files_mutex);
  if (!g_font_files) return;
  for (const std::string& f : *g_font_files) ::unlink(f.c_str());
}
}  // namespace

bool AddPrivateFont(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return false;
  const char* tmp = std::getenv("TMPDIR");
  // The bytes go to a uniquely named temporary file under TMPDIR, or /tmp when that is unset or
  // empty, and fontconfig then registers that file.
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qiv-font-XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) return false;
  bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  // A short write or a file fontconfig refuses gets the file removed and returns false.
  if (!written || !FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(path.c_str()))) {
    ::unlink(path.c_str());
    return false;
  }
  {
    // FreeType opens the file when the font is first drawn: it stays until exit.
    std::lock_guard<std::mutex> lock(g_font_files_mutex);
    if (!g_font_files) {
      g_font_files = new std::vector<std::string>;
      // The list is made and its removal registered with atexit on the first success only.
      std::atexit(RemoveFontFiles);
    }
    g_font_files->push_back(path);
  }
  PangoFontMap* map = pango_cairo_font_map_get_default();
  // A fontconfig-based Pango map is told the configuration changed, so later layouts can find the
  // new font.
  if (PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
  return true;
}

// ---- shapes -------------------------------------------------------------------------

std::vector<std::pair<int, int>> RoundRectSpans(int width, int height, int ellipse_cx, int ellipse_cy) {
  // One [begin, end) column pair per row of a width x height box; empty for sizes below 1.
  std::vector<std::pair<int, int>> rows;
  if (width <= 0 || height <= 0) return rows;
  rows.reserve(static_cast<size_t>(height));
  double rx = std::min(ellipse_cx / 2.0, width / 2.0);
  double ry = std::min(ellipse_cy / 2.0, height / 2.0);
  for (int y = 0; y < height; ++y) {
    int inset = 0;
    // Radii of half a pixel or less give full rows.
    if (rx > 0.5 && ry > 0.5) {
      double cy = y + 0.5;
      double dy = 0;
      // dy is how far the row's centre lies into the top or bottom corner band; rows between the
      // bands stay full.
      if (cy < ry) dy = ry - cy;
      else if (cy > height - ry) dy = cy - (height - ry);
      if (dy > 0) {
        double t = dy / ry;
        double dx = rx * std::sqrt(std::max(0.0, 1 - t * t));
        // The pixel is inside when its centre is inside the ellipse.
        inset = static_cast<int>(std::ceil(rx - dx - 0.5));
        // E.g. 10x10 with ellipse 10: rx = ry = 5, row 0 has dy 4.5, dx ≈ 2.18, inset ceil(2.32) =
        // 3, span (3, 7).
        inset = std::clamp(inset, 0, width / 2);
      }
    }
    rows.emplace_back(inset, width - inset);
  }
  return rows;
}

}  // namespace platform::gdi
