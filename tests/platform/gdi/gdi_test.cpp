#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace platform::gdi;

namespace {

uint32_t Alpha(uint32_t p) { return p >> 24; }

// The bounding box of pixels that are not fully transparent.
Rect InkBox(const Bitmap& b) {
  Rect box{b.width(), b.height(), 0, 0};
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) {
      if (Alpha(b.Pixel(x, y)) == 0) continue;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x + 1);
      box.bottom = std::max(box.bottom, y + 1);
    }
  }
  return box.IsEmpty() ? Rect{} : box;
}

TEST(Gdi, FillsBlendPremultipliedAndRespectTheClip) {
  Bitmap b(10, 10);
  DC dc(b);
  dc.Clear(0xFF0000FF);                // opaque blue
  dc.FillRect({0, 0, 5, 10}, 0x80FF0000);  // half-transparent red over the left half
  dc.FillRect({0, 0, 10, 10}, 0x00FFFFFF);  // alpha 0 draws nothing
  uint32_t left = b.Pixel(1, 1), right = b.Pixel(8, 1);
  EXPECT_EQ(right, 0xFF0000FFu);
  EXPECT_EQ(Alpha(left), 0xFFu);
  EXPECT_NEAR(static_cast<int>((left >> 16) & 0xFF), 128, 1);
  EXPECT_NEAR(static_cast<int>(left & 0xFF), 127, 1);

  Bitmap t(10, 10);  // onto transparent pixels the stored colour is premultiplied
  DC tdc(t);
  tdc.FillRect({0, 0, 10, 10}, 0x80FF0000);
  EXPECT_EQ(Alpha(t.Pixel(3, 3)), 0x80u);
  EXPECT_EQ((t.Pixel(3, 3) >> 16) & 0xFF, 0x80u);

  tdc.PushClip({2, 2, 4, 4});
  EXPECT_EQ(tdc.ClipBox(), (Rect{2, 2, 4, 4}));
  tdc.Clear(0xFF00FF00);
  tdc.PopClip();
  EXPECT_EQ(t.Pixel(2, 2), 0xFF00FF00u);
  EXPECT_EQ(t.Pixel(4, 4), t.Pixel(0, 0));
  EXPECT_EQ(tdc.ClipBox(), (Rect{0, 0, 10, 10}));
}

TEST(Gdi, FrameLiesInsideAndGradientRunsFromEdgeToEdge) {
  Bitmap b(20, 12);
  DC dc(b);
  dc.DrawFrame({2, 2, 18, 10}, 2, 0xFF112233);
  for (auto [x, y, inside] : std::vector<std::tuple<int, int, bool>>{
           {2, 2, true}, {3, 5, true}, {17, 9, true}, {16, 5, true}, {4, 4, false}, {1, 2, false}, {18, 5, false}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    EXPECT_EQ(b.Pixel(x, y) == 0xFF112233u, inside);
  }

  Bitmap g(100, 4);
  DC gdc(g);
  gdc.FillGradient({0, 0, 100, 4}, 0xFF000000, 0xFFFFFFFF, false);
  EXPECT_LT(g.Pixel(0, 1) & 0xFF, 8u);
  EXPECT_GT(g.Pixel(99, 1) & 0xFF, 247u);
  EXPECT_NEAR(static_cast<int>(g.Pixel(50, 1) & 0xFF), 128, 4);
}

TEST(Gdi, BitmapsCopyExactlyStretchWithoutBleedingAndFade) {
  // A 4 x 4 source: a green 2 x 2 middle surrounded by red.
  Bitmap src(4, 4);
  {
    DC s(src);
    s.Clear(0xFFFF0000);
    s.FillRect({1, 1, 3, 3}, 0xFF00FF00);
  }
  Bitmap dst(40, 40);
  DC dc(dst);
  dc.DrawBitmap(src, {0, 0, 4, 4}, {0, 0, 4, 4});
  EXPECT_EQ(dst.Pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(dst.Pixel(1, 1), 0xFF00FF00u);

  dc.DrawBitmap(src, {1, 1, 3, 3}, {10, 10, 40, 40});  // the green middle, 15x
  for (int y = 10; y < 40; ++y) {
    for (int x = 10; x < 40; ++x) ASSERT_EQ(dst.Pixel(x, y), 0xFF00FF00u) << x << "," << y;
  }
  EXPECT_EQ(dst.Pixel(9, 20), 0u);  // nothing outside the destination

  Bitmap faded(4, 4);
  DC f(faded);
  f.DrawBitmap(src, {0, 0, 4, 4}, {0, 0, 4, 4}, 128);
  EXPECT_EQ(Alpha(faded.Pixel(0, 0)), 0x80u);

  Bitmap part = src.Copy({1, 1, 3, 3});
  ASSERT_EQ(part.width(), 2);
  EXPECT_EQ(part.Pixel(0, 0), 0xFF00FF00u);
}

// A bitmap at scale 2 (a window on a HiDPI screen): drawn in units, two
// pixels per unit; fills and lines cover whole pixels in their colours,
// pictures are enlarged smoothly without a transparent seam at their edges.
TEST(Gdi, AScaledBitmapDrawsInUnitsWithItsOwnPixels) {
  Bitmap b(10, 6, 2);
  ASSERT_TRUE(b.valid());
  EXPECT_EQ(b.width(), 20);
  EXPECT_EQ(b.height(), 12);
  EXPECT_EQ(b.scale(), 2);
  DC dc(b);
  EXPECT_EQ(dc.ClipBox(), (Rect{0, 0, 10, 6}));
  dc.FillRect({1, 1, 4, 3}, 0xFFFF0000);
  dc.DrawLine(0, 5, 10, 5, 1, 0xFF0000FF);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 20; ++x) {
      // (A line starts half a unit in, as at scale 1: one pixel here.)
      const uint32_t want = (y >= 10) ? (x >= 1 ? 0xFF0000FFu : 0u)
                                      : (x >= 2 && x < 8 && y >= 2 && y < 6) ? 0xFFFF0000u : 0u;
      ASSERT_EQ(b.Pixel(x, y), want) << x << "," << y;
    }
  }

  Bitmap picture(2, 1);  // red, then green
  picture.Row(0)[0] = 0xFFFF0000;
  picture.Row(0)[1] = 0xFF00FF00;
  picture.MarkDirty();
  Bitmap big(2, 1, 2);
  DC bdc(big);
  bdc.DrawBitmap(picture, {0, 0, 2, 1}, {0, 0, 2, 1});
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(big.Pixel(0, y), 0xFFFF0000u);
    EXPECT_EQ(big.Pixel(3, y), 0xFF00FF00u);
    for (int x = 1; x <= 2; ++x) {  // between them, a blend of both
      const uint32_t p = big.Pixel(x, y);
      EXPECT_EQ(Alpha(p), 0xFFu);
      EXPECT_GT((p >> 16) & 0xFF, 0u) << x;
      EXPECT_GT((p >> 8) & 0xFF, 0u) << x;
    }
  }
  EXPECT_FALSE(Bitmap(10, 6, 0).valid());
}

TEST(Gdi, RoundRectSpansAreSymmetricWithInsetCorners) {
  auto rows = RoundRectSpans(20, 10, 8, 8);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_GT(rows[0].first, 0);
  EXPECT_EQ(rows[0].first, 20 - rows[0].second);   // left and right mirror
  EXPECT_EQ(rows[0], rows[9]);                     // top and bottom mirror
  EXPECT_EQ(rows[5], (std::pair<int, int>{0, 20}));  // full width in the middle
  EXPECT_LE(rows[1].first, rows[0].first);
  for (auto& r : RoundRectSpans(6, 3, 0, 0)) EXPECT_EQ(r, (std::pair<int, int>{0, 6}));
  EXPECT_TRUE(RoundRectSpans(0, 5, 4, 4).empty());
}

TEST(GdiText, MeasuresAlignsWrapsAndCutsText) {
  Font font("Segoe UI", 14);
  const FontMetrics& m = font.metrics();
  EXPECT_GE(m.height, 14);
  EXPECT_GT(m.ave_char_width, 0);

  Rect abc = MeasureText("abc", {0, 0, 9999, 100}, font, DT_SINGLELINE);
  Rect abcabc = MeasureText("abcabc", {0, 0, 9999, 100}, font, DT_SINGLELINE);
  EXPECT_GT(abc.width(), 0);
  EXPECT_NEAR(abcabc.width(), 2 * abc.width(), 2);
  EXPECT_EQ(abc.height(), abcabc.height());
  // "&" marks a mnemonic unless DT_NOPREFIX; "&&" is one ampersand.
  EXPECT_EQ(MeasureText("&abc", {0, 0, 9999, 100}, font, DT_SINGLELINE).width(), abc.width());
  EXPECT_GT(MeasureText("&abc", {0, 0, 9999, 100}, font, DT_SINGLELINE | DT_NOPREFIX).width(), abc.width());

  const char* sentence = "the quick brown fox jumps over the lazy dog";
  Rect one = MeasureText(sentence, {0, 0, 120, 200}, font, DT_SINGLELINE);
  Rect wrapped = MeasureText(sentence, {0, 0, 120, 200}, font, DT_WORDBREAK);
  EXPECT_GT(one.width(), 120);
  EXPECT_LE(wrapped.width(), 120);
  EXPECT_GE(wrapped.height(), 3 * one.height());

  // Drawn centred in a 200-wide box, the ink sits in the middle; cut with an
  // ellipsis, it stays inside its box.
  Bitmap b(200, 40);
  DC dc(b);
  Rect box{0, 0, 200, 40};
  dc.DrawText("abc", &box, font, 0xFF000000, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  Rect ink = InkBox(b);
  EXPECT_NEAR((ink.left + ink.right) / 2, 100, 3);
  EXPECT_NEAR((ink.top + ink.bottom) / 2, 20, 4);

  Bitmap c(200, 40);
  DC cdc(c);
  Rect small{10, 0, 90, 40};
  cdc.DrawText(sentence, &small, font, 0xFF000000, DT_SINGLELINE | DT_END_ELLIPSIS);
  Rect cut = InkBox(c);
  EXPECT_GE(cut.left, 10);
  EXPECT_LE(cut.right, 90);
  EXPECT_GT(cut.right, 60);  // the ellipsis fills the box, it is not just clipped early

  // Text colour ignores the alpha byte (the classic text routine draws the
  // red, green and blue bytes only).
  Bitmap d(100, 30);
  DC ddc(d);
  Rect all{0, 0, 100, 30};
  ddc.DrawText("HHHH", &all, font, 0x00FFFFFF, DT_SINGLELINE);
  EXPECT_FALSE(InkBox(d).IsEmpty());
}

// Whether the ink of `part` in columns [left, right) shows in `b` shifted
// by some dx in [from, to]: its pixels' alpha within 96 of the part's, for
// all but 3 % of them (glyphs may sit at another fraction of a pixel).
bool ShowsShifted(const Bitmap& b, const Bitmap& part, int left, int right, int from, int to) {
  for (int dx = from; dx <= to; ++dx) {
    if (left + dx < 0 || right + dx > b.width()) continue;
    int pixels = 0, off = 0;
    for (int y = 0; y < part.height(); ++y) {
      for (int x = left; x < right; ++x) {
        ++pixels;
        off += std::abs(static_cast<int>(Alpha(part.Pixel(x, y))) - static_cast<int>(Alpha(b.Pixel(x + dx, y)))) > 96;
      }
    }
    if (off * 100 <= pixels * 3) return true;
  }
  return false;
}

// One line too long for its box shows its start and ends with an ellipsis,
// whatever its alignment (a centred line is never cut at both ends); with
// DT_PATH_ELLIPSIS the ellipsis stands in the middle and the end shows.
TEST(GdiText, ALineTooLongForItsBoxIsShortenedWithAnEllipsis) {
  Font font("Segoe UI", 14);
  const std::string head = "Saved in:", tail = "lib/Tessarin";
  const std::string line = head + " /tmp/" + std::string(40, 'x') + "/" + tail;
  auto draw = [&](const std::string& text, uint32_t flags) {
    Bitmap b(200, 30);
    DC dc(b);
    Rect box{0, 0, 200, 30};
    dc.DrawText(text, &box, font, 0xFF000000, flags | DT_SINGLELINE | DT_VCENTER);
    return b;
  };
  const Bitmap head_alone = draw(head, DT_LEFT), tail_alone = draw(tail, DT_RIGHT),
               dots_alone = draw("\u2026", DT_RIGHT);
  const Rect head_ink = InkBox(head_alone), tail_ink = InkBox(tail_alone), dots_ink = InkBox(dots_alone);
  ASSERT_FALSE(head_ink.IsEmpty() || tail_ink.IsEmpty() || dots_ink.IsEmpty());
  struct Case {
    uint32_t flags;
    bool ends_with_ellipsis, shows_end;
  } cases[] = {
      {DT_LEFT, true, false},
      {DT_CENTER, true, false},
      {DT_RIGHT, true, false},
      {DT_LEFT | DT_PATH_ELLIPSIS, false, true},
      {DT_CENTER | DT_PATH_ELLIPSIS, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const Bitmap b = draw(line, c.flags);
    const Rect ink = InkBox(b);
    EXPECT_GE(ink.left, 0);
    EXPECT_LE(ink.right, 200);
    // The start, at the left (a line that fills its box leaves little room
    // to centre or right-align it).
    EXPECT_TRUE(ShowsShifted(b, head_alone, head_ink.left, head_ink.right, 0, 12));
    EXPECT_EQ(ShowsShifted(b, dots_alone, dots_ink.left, dots_ink.right, -12, 0), c.ends_with_ellipsis);
    EXPECT_EQ(ShowsShifted(b, tail_alone, tail_ink.left, tail_ink.right, -12, 0), c.shows_end);
  }
  // Text that fits is drawn as it is, without an ellipsis.
  const Bitmap fits = draw(tail, DT_RIGHT | DT_PATH_ELLIPSIS);
  EXPECT_TRUE(ShowsShifted(fits, tail_alone, tail_ink.left, tail_ink.right, 0, 0));
}

TEST(GdiText, CjkAndArabicHaveGlyphs) {
  Font font("Segoe UI", 12);
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"latin", "Install"},
      {"simplified chinese", "安装程序"},
      {"japanese", "インストール"},
      {"korean", "설치"},
      {"arabic", "تثبيت البرنامج"},
      {"cyrillic", "Установить"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MissingGlyphs(c.text, font), 0);
    EXPECT_GT(MeasureText(c.text, {0, 0, 9999, 100}, font, DT_SINGLELINE).width(), 0);
  }
  EXPECT_GT(MissingGlyphs("\xF0\x90\x98\x80", font), 0);  // Linear A: no font here has it
}

TEST(Gdi, PngRoundTrip) {
  Bitmap b(3, 2);
  DC dc(b);
  dc.Clear(0xFF102030);
  dc.FillRect({0, 0, 1, 1}, 0xFFFFFFFF);
  std::string path = ::testing::TempDir() + "gdi_roundtrip.png";
  ASSERT_TRUE(b.WritePng(path));
  Bitmap back = Bitmap::ReadPng(path);
  ASSERT_TRUE(back.valid());
  EXPECT_EQ(back.Pixel(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(back.Pixel(2, 1), 0xFF102030u);
  EXPECT_FALSE(Bitmap::ReadPng(path + ".missing").valid());
}

}  // namespace

namespace {

TEST(GdiText, FitTextCutsAtCharactersAndFindsLineBreaks) {
  Font font("Segoe UI", 14);
  auto width = [&](const std::string& s) { return FitText(s, font, 1 << 30).width; };
  struct Case {
    const char* name;
    std::string text;
    std::string fits_in;       // the box is as wide as this text
    std::string prefix;        // the longest prefix that fits
    std::string break_prefix;  // the longest fitting prefix ending at a line break
  } cases[] = {
      {"all fits", "hello", "hello", "hello", "hello"},
      {"cut between letters", "hello world", "hello wo", "hello wo", "hello "},
      {"no break inside one word", "abcdefgh", "abcd", "abcd", ""},
      {"CJK breaks between characters", "安装程序安装", "安装程", "安装程", "安装程"},
      {"after a hyphen", "well-known words", "well-kno", "well-kno", "well-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextFit fit = FitText(c.text, font, width(c.fits_in));
    EXPECT_EQ(c.text.substr(0, fit.bytes), c.prefix);
    EXPECT_EQ(fit.width, width(c.prefix));
    EXPECT_EQ(fit.all, c.prefix == c.text);
    EXPECT_EQ(c.text.substr(0, fit.break_bytes), c.break_prefix);
  }
  // An Arabic word is cut between its letters as shaped, never inside a
  // combining mark: a letter with its vowel sign stays whole.
  const std::string voweled = "\xD8\xA8\xD9\x8E\xD8\xA8\xD9\x8E\xD8\xA8\xD9\x8E";  // beh + fatha, three times
  for (int w = 0; w < width(voweled); ++w) {
    TextFit fit = FitText(voweled, font, w);
    EXPECT_EQ(fit.bytes % 4, 0u) << w;
    EXPECT_LE(fit.width, w);
  }
  EXPECT_TRUE(FitText("", font, 0).all);
  EXPECT_EQ(FitText("abc", font, -5).bytes, 0u);
  EXPECT_EQ(ItalicOverhang(font), 0);
}

}  // namespace
