// skin-art: draws every picture of the main window's skin package, the
// product picture and the banner placeholder, and writes them as PNG files
// into one folder.
//
//   skin-art OUTDIR
//
// The pictures are drawn with cairo from the constants below and nothing
// else (no fonts, no clock, no randomness), so a rerun writes the same
// bytes. scripts/regen-skin runs it into ui/skin/ and checks that nothing
// changed on a second run.
//
// One palette for all of them: the accent blue of the window (the combo's
// selected-item colour), a lighter blue for hot, a darker one for pushed, a
// greyed blue for disabled; neutral greys for frames and glyphs. Every
// picture has the exact size the skin shows it at, so nothing is stretched
// and lines stay on whole pixels.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// ---- palette (0xRRGGBB) -------------------------------------------------------
constexpr uint32_t kAccent = 0x1398F0;
constexpr uint32_t kAccentHot = 0x33A9F7;
constexpr uint32_t kAccentPushed = 0x0B7BCB;
constexpr uint32_t kAccentDisabled = 0xB9DCF5;
constexpr uint32_t kAccentPale = 0xE8F4FD;
constexpr uint32_t kGlyph = 0x5F6368;
constexpr uint32_t kGlyphDark = 0x434549;
constexpr uint32_t kGlyphDisabled = 0xC3C7CC;
constexpr uint32_t kFrame = 0xCFD4DA;
constexpr uint32_t kFrameLight = 0xE3E6EA;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kHoverGrey = 0xEEF0F2;
constexpr uint32_t kPushedGrey = 0xE0E3E7;
constexpr uint32_t kDisabledFill = 0xF7F8F9;
constexpr uint32_t kCloseHot = 0xE5484D;
constexpr uint32_t kClosePushed = 0xC4363B;
constexpr uint32_t kTrack = 0xE4E8EC;
constexpr uint32_t kDivider = 0xE6E8EB;

void Rgb(cairo_t* cr, uint32_t c, double alpha = 1.0) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, alpha);
}

void Stop(cairo_pattern_t* p, double at, uint32_t c, double alpha = 1.0) {
  cairo_pattern_add_color_stop_rgba(p, at, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                                    alpha);
}

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A filled rounded rectangle with a one-pixel frame drawn inside its edge.
void FramedBox(cairo_t* cr, int x, int y, int w, int h, double r, uint32_t fill, uint32_t frame) {
  RoundRect(cr, x, y, w, h, r);
  Rgb(cr, frame);
  cairo_fill(cr);
  RoundRect(cr, x + 1, y + 1, w - 2, h - 2, r > 1 ? r - 1 : 0);
  Rgb(cr, fill);
  cairo_fill(cr);
}

void Line(cairo_t* cr, double x0, double y0, double x1, double y1, double width, uint32_t c) {
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  Rgb(cr, c);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
}

// A check mark in a box of size s at (x, y).
void Tick(cairo_t* cr, double x, double y, double s, double width, uint32_t c) {
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  Rgb(cr, c);
  cairo_move_to(cr, x + s * 0.24, y + s * 0.52);
  cairo_line_to(cr, x + s * 0.43, y + s * 0.70);
  cairo_line_to(cr, x + s * 0.77, y + s * 0.32);
  cairo_stroke(cr);
}

// A chevron pointing down (up = false) or up, centred at (cx, cy).
void Chevron(cairo_t* cr, double cx, double cy, double half, bool up, double width, uint32_t c) {
  const double dy = up ? -half / 2 : half / 2;
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  Rgb(cr, c);
  cairo_move_to(cr, cx - half, cy - dy);
  cairo_line_to(cr, cx, cy + dy);
  cairo_line_to(cr, cx + half, cy - dy);
  cairo_stroke(cr);
}

struct Picture {
  std::string name;
  int width, height;
  std::function<void(cairo_t*)> draw;
};

// ---- caption buttons (24 x 24) ------------------------------------------------------
enum class State { kNormal, kHot, kPushed, kDisabled };

void CaptionBack(cairo_t* cr, State s, bool close) {
  uint32_t fill = 0;
  if (s == State::kHot) fill = close ? kCloseHot : kHoverGrey;
  if (s == State::kPushed) fill = close ? kClosePushed : kPushedGrey;
  if (fill) {
    RoundRect(cr, 0, 0, 24, 24, 4);
    Rgb(cr, fill);
    cairo_fill(cr);
  }
}

uint32_t CaptionGlyph(State s, bool close) {
  if (s == State::kDisabled) return kGlyphDisabled;
  if (close && (s == State::kHot || s == State::kPushed)) return kWhite;
  return kGlyph;
}

void Close(cairo_t* cr, State s) {
  CaptionBack(cr, s, true);
  const uint32_t g = CaptionGlyph(s, true);
  Line(cr, 8, 8, 16, 16, 1.6, g);
  Line(cr, 16, 8, 8, 16, 1.6, g);
}

void Minimal(cairo_t* cr, State s) {
  CaptionBack(cr, s, false);
  cairo_rectangle(cr, 7, 12, 10, 1.5);
  Rgb(cr, CaptionGlyph(s, false));
  cairo_fill(cr);
}

// ---- the start button (320 x 40) ------------------------------------------------------
// The body fills the top 36 rows and the bottom 4 stay clear: the divider
// "Lbl_Line2", shown with the extension area at y 365 (three rows above the
// button's bottom edge), then runs just under the button, not across it.
constexpr double kMainButtonBody = 36;
void MainButton(cairo_t* cr, State s) {
  uint32_t top = kAccent, bottom = kAccent;
  switch (s) {
    case State::kNormal: top = 0x1FA0F3; bottom = 0x0F8FE6; break;
    case State::kHot: top = 0x45B2F9; bottom = kAccentHot; break;
    case State::kPushed: top = kAccentPushed; bottom = 0x0A72BD; break;
    case State::kDisabled: top = bottom = kAccentDisabled; break;
  }
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, kMainButtonBody);
  Stop(p, 0, top);
  Stop(p, 1, bottom);
  RoundRect(cr, 0, 0, 320, kMainButtonBody, 6);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  if (s == State::kPushed) {  // a faint inner shadow along the top edge
    cairo_rectangle(cr, 6, 0, 308, 1);
    Rgb(cr, 0x000000, 0.12);
    cairo_fill(cr);
  }
}

// ---- the licence check box (23 x 23, shown from 1,1 to 22,22) ---------------------------
void LicenceBox(cairo_t* cr, int variant) {  // 0 normal, 1 hot, 2 checked
  if (variant == 2) {
    RoundRect(cr, 1, 1, 21, 21, 3);
    Rgb(cr, kAccent);
    cairo_fill(cr);
    Tick(cr, 1, 1, 21, 2.0, kWhite);
    return;
  }
  FramedBox(cr, 1, 1, 21, 21, 3, variant == 1 ? kAccentPale : kWhite, variant == 1 ? kAccent : kFrame);
}

// ---- the little arrows of "Customize Install" (8 x 8) ------------------------------------
void Arrow(cairo_t* cr, bool up) { Chevron(cr, 4, 4, 3, up, 1.3, kGlyphDark); }

// ---- the language combo (320 x 32, its arrow in the right 24 pixels) -----------------------
void Combo(cairo_t* cr, int variant) {  // 0 normal, 1 hover, 2 pressed
  const uint32_t frame = variant == 0 ? kFrame : kAccent;
  const uint32_t fill = variant == 2 ? kAccentPale : kWhite;
  FramedBox(cr, 0, 0, 320, 32, 3, fill, frame);
  Chevron(cr, 308, 16, 4, variant == 2, 1.5, variant == 0 ? kGlyph : kAccent);
}

// ---- the folder chooser (320 x 32; the edit covers all but a frame and the right 24) -------
void Folder(cairo_t* cr, double x, double y, uint32_t c) {
  // A folder outline 14 x 11 at (x, y).
  cairo_set_line_width(cr, 1.2);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  Rgb(cr, c);
  cairo_move_to(cr, x + 0.5, y + 1.5);
  cairo_line_to(cr, x + 5, y + 1.5);
  cairo_line_to(cr, x + 6.5, y + 3);
  cairo_line_to(cr, x + 13.5, y + 3);
  cairo_line_to(cr, x + 13.5, y + 11.5);
  cairo_line_to(cr, x + 0.5, y + 11.5);
  cairo_close_path(cr);
  cairo_stroke(cr);
  cairo_move_to(cr, x + 0.5, y + 5.5);
  cairo_line_to(cr, x + 13.5, y + 5.5);
  cairo_stroke(cr);
}

void Select(cairo_t* cr, State s) {
  uint32_t frame = kFrame, fill = kWhite, icon = kGlyph, well = kWhite;
  switch (s) {
    case State::kNormal: break;
    case State::kHot: frame = kAccent; icon = kAccent; break;
    case State::kPushed: frame = kAccentPushed; icon = kAccentPushed; well = kAccentPale; break;
    case State::kDisabled: frame = kFrameLight; fill = kDisabledFill; icon = kGlyphDisabled; well = kDisabledFill; break;
  }
  FramedBox(cr, 0, 0, 320, 32, 3, fill, frame);
  cairo_rectangle(cr, 296, 1, 23, 30);
  Rgb(cr, well);
  cairo_fill(cr);
  Folder(cr, 301, 10, icon);
}

// ---- the progress bar (592 x 8) ---------------------------------------------------------
void ProgressBack(cairo_t* cr) {
  RoundRect(cr, 0, 0, 592, 8, 4);
  Rgb(cr, kTrack);
  cairo_fill(cr);
}

void ProgressFore(cairo_t* cr) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 592, 0);
  Stop(p, 0, 0x0F8FE6);
  Stop(p, 1, 0x3CB9FF);
  RoundRect(cr, 0, 0, 592, 8, 4);
  cairo_set_source(cr, p);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

// ---- "Hide" on the progress page (104 x 24) -----------------------------------------------
void HideButton(cairo_t* cr, State s) {
  switch (s) {
    case State::kNormal: FramedBox(cr, 0, 0, 104, 24, 4, kWhite, kFrame); break;
    case State::kHot: FramedBox(cr, 0, 0, 104, 24, 4, kHoverGrey, 0xB9BFC6); break;
    case State::kPushed: FramedBox(cr, 0, 0, 104, 24, 4, kPushedGrey, 0xA9B0B8); break;
    case State::kDisabled: FramedBox(cr, 0, 0, 104, 24, 4, kDisabledFill, kFrameLight); break;
  }
}

// ---- the companion check box (16 x 16) ------------------------------------------------------
void SmallBox(cairo_t* cr, bool on, bool hover) {
  if (on) {
    RoundRect(cr, 0, 0, 16, 16, 3);
    Rgb(cr, hover ? kAccentHot : kAccent);
    cairo_fill(cr);
    Tick(cr, 0, 0, 16, 1.6, kWhite);
    return;
  }
  FramedBox(cr, 0, 0, 16, 16, 3, hover ? kAccentPale : kWhite, hover ? kAccent : kFrame);
}

// ---- large pictures -------------------------------------------------------------------------
// Soft diagonal ribbons across a picture, in the accent's tints.
void Ribbons(cairo_t* cr, double w, double h, double alpha) {
  struct Band {
    double x0, y0, x1, y1, width;
    uint32_t c;
  } bands[] = {
      {-40, h * 0.95, w * 0.55, -30, 120, 0xBFE1FA},
      {w * 0.30, h + 40, w + 60, h * 0.10, 90, 0xD6ECFC},
      {w * 0.62, h + 30, w + 40, h * 0.55, 60, 0xA9D6F8},
  };
  for (const auto& b : bands) {
    cairo_set_line_width(cr, b.width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    Rgb(cr, b.c, alpha);
    cairo_move_to(cr, b.x0, b.y0);
    cairo_line_to(cr, b.x1, b.y1);
    cairo_stroke(cr);
  }
}

void ProductPicture(cairo_t* cr) {
  const int w = 640, h = 296;
  cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 0, h);
  Stop(bg, 0, 0xEAF5FE);
  Stop(bg, 1, 0xFFFFFF);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_set_source(cr, bg);
  cairo_fill(cr);
  cairo_pattern_destroy(bg);
  Ribbons(cr, w, h, 0.45);
  // The product mark: a rounded tile with a ring and a tail, centred.
  const double x = 272, y = 78, s = 96;
  cairo_save(cr);
  RoundRect(cr, x + 2, y + 6, s, s, 22);
  Rgb(cr, 0x0B5FA0, 0.14);  // its shadow
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_pattern_t* tile = cairo_pattern_create_linear(x, y, x + s, y + s);
  Stop(tile, 0, 0x3CB9FF);
  Stop(tile, 1, 0x0B7BCB);
  RoundRect(cr, x, y, s, s, 22);
  cairo_set_source(cr, tile);
  cairo_fill(cr);
  cairo_pattern_destroy(tile);
  cairo_set_line_width(cr, 9);
  Rgb(cr, kWhite);
  cairo_arc(cr, x + s / 2, y + s / 2 - 2, 24, 0, 2 * M_PI);
  cairo_stroke(cr);
  Line(cr, x + s / 2 + 12, y + s / 2 + 10, x + s / 2 + 26, y + s / 2 + 24, 9, kWhite);
  // A thin baseline under the mark.
  cairo_rectangle(cr, 280, 196, 80, 2);
  Rgb(cr, kAccent, 0.35);
  cairo_fill(cr);
}

void BannerPlaceholder(cairo_t* cr) {
  const int w = 640, h = 360;
  cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, w, h);
  Stop(bg, 0, 0xF3F8FD);
  Stop(bg, 1, 0xE6F0FA);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_set_source(cr, bg);
  cairo_fill(cr);
  Ribbons(cr, w, h, 0.30);
  cairo_pattern_destroy(bg);
  // A picture symbol in the middle: frame, sun and two hills.
  const double x = 280, y = 140, fw = 80, fh = 64;
  RoundRect(cr, x, y, fw, fh, 8);
  Rgb(cr, kWhite, 0.85);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 2);
  Rgb(cr, 0x9CC9EE);
  cairo_stroke(cr);
  cairo_arc(cr, x + 58, y + 20, 7, 0, 2 * M_PI);
  Rgb(cr, 0x9CC9EE);
  cairo_fill(cr);
  cairo_move_to(cr, x + 10, y + fh - 10);
  cairo_line_to(cr, x + 30, y + 30);
  cairo_line_to(cr, x + 46, y + fh - 10);
  cairo_close_path(cr);
  Rgb(cr, 0x7DB8E8);
  cairo_fill(cr);
  cairo_move_to(cr, x + 36, y + fh - 10);
  cairo_line_to(cr, x + 52, y + 38);
  cairo_line_to(cr, x + 70, y + fh - 10);
  cairo_close_path(cr);
  Rgb(cr, 0x9CC9EE);
  cairo_fill(cr);
}

std::vector<Picture> AllPictures() {
  std::vector<Picture> v;
  const struct {
    const char* suffix;
    State state;
  } states[] = {{"normal", State::kNormal}, {"hot", State::kHot}, {"pushed", State::kPushed},
                {"disabled", State::kDisabled}};
  for (const auto& s : states) {
    State st = s.state;
    v.push_back({std::string("close_") + s.suffix + ".png", 24, 24, [st](cairo_t* cr) { Close(cr, st); }});
    v.push_back({std::string("minimal_") + s.suffix + ".png", 24, 24, [st](cairo_t* cr) { Minimal(cr, st); }});
    v.push_back({std::string("btn_") + s.suffix + ".png", 320, 40, [st](cairo_t* cr) { MainButton(cr, st); }});
    v.push_back({std::string("select_") + s.suffix + ".png", 320, 32, [st](cairo_t* cr) { Select(cr, st); }});
  }
  const struct {
    const char* suffix;
    State state;
  } hide[] = {{"normal", State::kNormal}, {"hover", State::kHot}, {"pressed", State::kPushed},
              {"disabled", State::kDisabled}};
  for (const auto& s : hide) {
    State st = s.state;
    v.push_back({std::string("hide_btn_") + s.suffix + ".png", 104, 24, [st](cairo_t* cr) { HideButton(cr, st); }});
  }
  v.push_back({"box_normal.png", 23, 23, [](cairo_t* cr) { LicenceBox(cr, 0); }});
  v.push_back({"box_hot.png", 23, 23, [](cairo_t* cr) { LicenceBox(cr, 1); }});
  v.push_back({"box_checked.png", 23, 23, [](cairo_t* cr) { LicenceBox(cr, 2); }});
  v.push_back({"up.png", 8, 8, [](cairo_t* cr) { Arrow(cr, true); }});
  v.push_back({"Down.png", 8, 8, [](cairo_t* cr) { Arrow(cr, false); }});
  v.push_back({"dn_cb_normal.png", 320, 32, [](cairo_t* cr) { Combo(cr, 0); }});
  v.push_back({"dn_cb_hover.png", 320, 32, [](cairo_t* cr) { Combo(cr, 1); }});
  v.push_back({"dn_cb_pressed.png", 320, 32, [](cairo_t* cr) { Combo(cr, 2); }});
  v.push_back({"divide_horizontal.png", 470, 1, [](cairo_t* cr) {
                 cairo_rectangle(cr, 0, 0, 470, 1);
                 Rgb(cr, kDivider);
                 cairo_fill(cr);
               }});
  v.push_back({"progress_background.png", 592, 8, ProgressBack});
  v.push_back({"progress_fore.png", 592, 8, ProgressFore});
  v.push_back({"checkboxoff-normal.png", 16, 16, [](cairo_t* cr) { SmallBox(cr, false, false); }});
  v.push_back({"checkboxoff-hover.png", 16, 16, [](cairo_t* cr) { SmallBox(cr, false, true); }});
  v.push_back({"checkboxon-normal.png", 16, 16, [](cairo_t* cr) { SmallBox(cr, true, false); }});
  v.push_back({"checkboxon-hover.png", 16, 16, [](cairo_t* cr) { SmallBox(cr, true, true); }});
  v.push_back({"ie_default.png", 640, 360, BannerPlaceholder});
  v.push_back({"product.png", 640, 296, ProductPicture});
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: skin-art OUTDIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  int failures = 0;
  for (const Picture& p : AllPictures()) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p.width, p.height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GOOD);
    p.draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const std::string path = dir + "/" + p.name;
    if (cairo_surface_write_to_png(surface, path.c_str()) != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "skin-art: cannot write %s\n", path.c_str());
      ++failures;
    }
    cairo_surface_destroy(surface);
  }
  return failures ? 1 : 0;
}
