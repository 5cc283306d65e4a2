// Image texts without a display: the parser as one table, then the drawing
// of small fixture images (nine slices, tiles, holes, fades, masks, placed
// and cut destinations) read back pixel by pixel, and image texts that are
// not well formed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/text/text.h"
#include "tests/common/test_files.h"
#include "tests/uikit/test_window.h"
#include "uikit/paint_manager.h"
#include "uikit/render.h"
#include "uikit/resource_manager.h"

using namespace UiKit;
namespace gdi = platform::gdi;

namespace {

const bool kNoDisplay = uikit_test::WithoutDisplay();

struct ParseCase {
  const char* name;
  std::wstring text, modifier;
  int dpi;
  // expected
  std::wstring image;
  std::wstring restype;
  UiRect dest, source, corner, padding;
  Color mask;
  int fade;
  bool hole, xtiled, ytiled;
  UiSize size;
  std::wstring align;
};

TEST(ImageSpecParser, KeysModifiersScalingAndMalformedTexts) {
  ASSERT_TRUE(kNoDisplay);
  const std::vector<ParseCase> cases = {
      {"bare name", L"btn_normal.png", L"", 100, L"btn_normal.png", L"", {}, {}, {}, {}, 0, 255, false, false, false, {}, L""},
      {"a bare name with a blank", L"my file.png", L"", 100, L"my file.png", L"", {}, {}, {}, {}, 0, 255, false, false, false, {}, L""},
      {"file and source", L"file='box_normal.png' source='1,1,22,22'", L"", 100, L"box_normal.png", L"", {}, {1, 1, 22, 22}, {}, {}, 0, 255, false, false, false, {}, L""},
      {"resource", L"res='136' restype='PNG'", L"", 100, L"136", L"PNG", {}, {}, {}, {}, 0, 255, false, false, false, {}, L""},
      {"every key", L"file='a.png' dest='1,2,3,4' source='5,6,7,8' corner='2,2,24,2' mask='#FFFF00FF' fade='128' hole='TRUE' xtiled='true' ytiled='True' size='20,10' align='right vcenter' padding='1,1,1,1'",
       L"", 100, L"a.png", L"", {1, 2, 3, 4}, {5, 6, 7, 8}, {2, 2, 24, 2}, {1, 1, 1, 1}, 0xFFFF00FF, 128, true, true, true, {20, 10}, L"right vcenter"},
      {"mask without #", L"file='a.png' mask='FFFF00FF'", L"", 100, L"a.png", L"", {}, {}, {}, {}, 0xFFFF00FF, 255, false, false, false, {}, L""},
      {"blanks around =", L"file = 'a.png'  fade='7'", L"", 100, L"a.png", L"", {}, {}, {}, {}, 0, 7, false, false, false, {}, L""},
      {"fade out of range", L"file='a.png' fade='300'", L"", 100, L"a.png", L"", {}, {}, {}, {}, 0, 255, false, false, false, {}, L""},
      {"negative fade", L"file='a.png' fade='-5'", L"", 100, L"a.png", L"", {}, {}, {}, {}, 0, 0, false, false, false, {}, L""},
      {"hole other than true", L"file='a.png' hole='yes'", L"", 100, L"a.png", L"", {}, {}, {}, {}, 0, 255, false, false, false, {}, L""},
      {"empty value is ignored", L"file='a.png' dest=''", L"", 100, L"a.png", L"", {}, {}, {}, {}, 0, 255, false, false, false, {}, L""},
      {"unknown keys are ignored", L"file='a.png' colour='red' fade='9'", L"", 100, L"a.png", L"", {}, {}, {}, {}, 0, 9, false, false, false, {}, L""},
      {"the modifier's keys win", L"file='a.png' fade='10'", L"fade='20' dest='0,0,16,16'", 100, L"a.png", L"", {0, 0, 16, 16}, {}, {}, {}, 0, 20, false, false, false, {}, L""},
      {"a missing quote ends the text", L"file='a.png' source='1,2,3,4", L"", 100, L"a.png", L"", {}, {}, {}, {}, 0, 255, false, false, false, {}, L""},
      {"a single quote where = belongs", L"file='a.png' fade'9'", L"", 100, L"a.png", L"", {}, {}, {}, {}, 0, 255, false, false, false, {}, L""},
      {"no blank after a value", L"file='a.png'fade='9'", L"", 100, L"a.png", L"", {}, {}, {}, {}, 0, 255, false, false, false, {}, L""},
      {"negative and oversized rectangles", L"file='a.png' dest='-5,-5,99999999,3' corner='-1,0,0,0'", L"", 100, L"a.png", L"", {-5, -5, 1000000, 3}, {}, {-1, 0, 0, 0}, {}, 0, 255, false, false, false, {}, L""},
      {"DPI 150 scales rectangles and names", L"file='checkboxoff-normal.png' dest='0,0,16,16' size='16,16'", L"", 150, L"checkboxoff-normal@150.png", L"", {0, 0, 24, 24}, {}, {}, {}, 0, 255, false, false, false, {16, 16}, L""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    CPaintManagerUI pm;
    pm.SetDpiScale(c.dpi);
    ImageSpec s;
    ParseImageSpec(c.text, c.modifier, &pm, &s);
    EXPECT_EQ(s.name, c.image);
    EXPECT_EQ(s.restype, c.restype);
    EXPECT_EQ(s.dest, c.dest);
    EXPECT_EQ(s.source, c.source);
    EXPECT_EQ(s.corner, c.corner);
    EXPECT_EQ(s.padding, c.padding);
    EXPECT_EQ(s.mask, c.mask);
    EXPECT_EQ(s.fade, c.fade);
    EXPECT_EQ(s.hole, c.hole);
    EXPECT_EQ(s.xtiled, c.xtiled);
    EXPECT_EQ(s.ytiled, c.ytiled);
    EXPECT_EQ(s.size, c.size);
    EXPECT_EQ(s.align, c.align);
    EXPECT_EQ(s.image_text, c.text);
    EXPECT_EQ(s.modifier, c.modifier);
  }
  // The manager parses a text once and keeps it; "" has none.
  CPaintManagerUI pm;
  EXPECT_EQ(pm.GetImageSpec(L"file='a.png'"), pm.GetImageSpec(L"file='a.png'"));
  EXPECT_NE(pm.GetImageSpec(L"file='a.png'"), pm.GetImageSpec(L"file='a.png'", L"fade='1'"));
  EXPECT_EQ(pm.GetImageSpec(L""), nullptr);
}

TEST(ImagePlacement, AlignWordsPaddingAndClamping) {
  struct Case {
    const char* name;
    UiRect control;
    UiSize size;
    std::wstring align;
    UiRect padding;
    UiRect expected;
  } cases[] = {
      {"right vcenter", {0, 0, 100, 40}, {20, 20}, L"right vcenter", {}, {80, 10, 100, 30}},
      {"bottom only keeps the horizontal destination", {0, 0, 100, 40}, {20, 20}, L"bottom", {}, {0, 20, 100, 40}},
      {"centre with an odd remainder", {10, 10, 31, 20}, {10, 4}, L"center top", {}, {15, 10, 25, 14}},
      {"the first word of a direction decides", {0, 0, 100, 40}, {20, 20}, L"right left", {}, {80, 0, 100, 40}},
      {"padding moves, right and bottom clamp", {0, 0, 100, 40}, {20, 20}, L"right bottom", {5, 5, -10, -10}, {85, 25, 100, 40}},
      {"larger than the control: left and top are not clamped", {0, 0, 10, 10}, {30, 30}, L"center vcenter", {}, {-10, -10, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiRect dest = c.control;
    EXPECT_TRUE(PlaceImage(c.control, c.size, c.align, c.padding, &dest));
    EXPECT_EQ(dest, c.expected);
  }
}

// Fixture images written to a skin folder.
class ImageDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetResourceSettingsForTesting();
    SetSkinFolder(platform::Utf8ToWideString(dir_.path().string() + "/"));
    // nine.png, 9 x 9: 3 x 3 corners red (top left), green (top right),
    // blue (bottom left), yellow (bottom right); grey edges; white middle.
    gdi::Bitmap nine(9, 9);
    {
      gdi::DC dc(nine);
      dc.Clear(0xFF808080);
      dc.FillRect({3, 3, 6, 6}, 0xFFFFFFFF);
      dc.FillRect({0, 0, 3, 3}, 0xFFFF0000);
      dc.FillRect({6, 0, 9, 3}, 0xFF00FF00);
      dc.FillRect({0, 6, 3, 9}, 0xFF0000FF);
      dc.FillRect({6, 6, 9, 9}, 0xFFFFFF00);
    }
    Write(nine, "nine.png");
    // stripes.png, 4 x 2: two black columns, two white.
    gdi::Bitmap stripes(4, 2);
    {
      gdi::DC dc(stripes);
      dc.Clear(0xFFFFFFFF);
      dc.FillRect({0, 0, 2, 2}, 0xFF000000);
    }
    Write(stripes, "stripes.png");
    // red.png, 2 x 2 opaque red; keyed.png, 2 x 1: magenta and blue.
    gdi::Bitmap red(2, 2);
    {
      gdi::DC dc(red);
      dc.Clear(0xFFFF0000);
    }
    Write(red, "red.png");
    gdi::Bitmap keyed(2, 1);
    keyed.Row(0)[0] = 0xFFFF00FF;
    keyed.Row(0)[1] = 0xFF0000FF;
    keyed.MarkDirty();
    Write(keyed, "keyed.png");
  }
  void TearDown() override { ResetResourceSettingsForTesting(); }
  void Write(const gdi::Bitmap& b, const std::string& name) { ASSERT_TRUE(b.WritePng((dir_ / name).string())); }

  // Draws the image text over a green background in a w x h control at 10,10.
  gdi::Bitmap Draw(std::wstring_view text, int w, int h, bool* drawn = nullptr) {
    gdi::Bitmap target(w + 20, h + 20);
    gdi::DC dc(target);
    dc.Clear(0xFF008000);
    UiRect control{10, 10, 10 + w, 10 + h};
    bool ok = DrawImageText(dc, &pm_, control, {0, 0, w + 20, h + 20}, text);
    if (drawn) *drawn = ok;
    return target;
  }

  qiv::test::ScratchDir dir_{"uikit-image-text"};
  CPaintManagerUI pm_;
};

constexpr uint32_t kBack = 0xFF008000;

TEST_F(ImageDrawing, NineSlicesKeepCornersAndStretchTheRest) {
  gdi::Bitmap t = Draw(L"file='nine.png' corner='3,3,3,3'", 30, 24);
  // Corners stay 3 x 3 at the control's corners.
  EXPECT_EQ(t.Pixel(10, 10), 0xFFFF0000u);
  EXPECT_EQ(t.Pixel(12, 12), 0xFFFF0000u);
  EXPECT_EQ(t.Pixel(39, 10), 0xFF00FF00u);
  EXPECT_EQ(t.Pixel(37, 12), 0xFF00FF00u);
  EXPECT_EQ(t.Pixel(10, 33), 0xFF0000FFu);
  EXPECT_EQ(t.Pixel(39, 33), 0xFFFFFF00u);
  // Edges stretch along their length, the middle fills the rest.
  EXPECT_EQ(t.Pixel(25, 11), 0xFF808080u);
  EXPECT_EQ(t.Pixel(11, 20), 0xFF808080u);
  EXPECT_EQ(t.Pixel(25, 20), 0xFFFFFFFFu);
  EXPECT_EQ(t.Pixel(13, 13), 0xFFFFFFFFu);
  EXPECT_EQ(t.Pixel(9, 20), kBack);  // nothing outside the control
  EXPECT_EQ(t.Pixel(40, 20), kBack);

  // Stretched whole without corners: the top-left red covers a third.
  gdi::Bitmap s = Draw(L"nine.png", 90, 90);
  EXPECT_EQ(s.Pixel(20, 20), 0xFFFF0000u);
  EXPECT_EQ(s.Pixel(55, 55), 0xFFFFFFFFu);

  // A hole leaves the middle as it was.
  gdi::Bitmap h = Draw(L"file='nine.png' corner='3,3,3,3' hole='true'", 30, 24);
  EXPECT_EQ(h.Pixel(25, 20), kBack);
  EXPECT_EQ(h.Pixel(25, 11), 0xFF808080u);
}

TEST_F(ImageDrawing, TilesRepeatAndCutTheLastTile) {
  // 10 pixels of the 4-pixel stripe: black black white white, twice, then black black.
  gdi::Bitmap t = Draw(L"file='stripes.png' xtiled='true'", 10, 2);
  const char* expect = "BBWWBBWWBB";
  for (int x = 0; x < 10; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(t.Pixel(10 + x, 10), expect[x] == 'B' ? 0xFF000000u : 0xFFFFFFFFu);
  }
  // Stretched instead, the left half is black.
  gdi::Bitmap s = Draw(L"stripes.png", 10, 2);
  EXPECT_EQ(s.Pixel(12, 10), 0xFF000000u);
  EXPECT_EQ(s.Pixel(17, 10), 0xFFFFFFFFu);
  // Both ways: a grid of unscaled tiles.
  gdi::Bitmap g = Draw(L"file='stripes.png' xtiled='true' ytiled='true'", 8, 5);
  EXPECT_EQ(g.Pixel(14, 14), 0xFF000000u);
  EXPECT_EQ(g.Pixel(17, 14), 0xFFFFFFFFu);
  // Tiling a huge destination draws only what is painted (and ends).
  gdi::Bitmap target(20, 20);
  gdi::DC dc(target);
  EXPECT_TRUE(DrawImageText(dc, &pm_, {0, 0, 1000000, 1000000}, {0, 0, 20, 20},
                            L"file='stripes.png' source='0,0,1,1' xtiled='true' ytiled='true'"));
  EXPECT_EQ(target.Pixel(19, 19), 0xFF000000u);
}

TEST_F(ImageDrawing, DestSourceFadeAndMask) {
  // dest: the top-left 16 x 16 square, cut at the control's edge.
  gdi::Bitmap d = Draw(L"file='red.png' dest='0,0,16,16'", 12, 30);
  EXPECT_EQ(d.Pixel(10, 10), 0xFFFF0000u);
  EXPECT_EQ(d.Pixel(21, 25), 0xFFFF0000u);
  EXPECT_EQ(d.Pixel(22, 25), kBack);
  EXPECT_EQ(d.Pixel(15, 26), kBack);
  // source: the 3 x 3 middle of nine.png stretched over everything.
  gdi::Bitmap s = Draw(L"file='nine.png' source='3,3,6,6'", 20, 20);
  EXPECT_EQ(s.Pixel(10, 10), 0xFFFFFFFFu);
  EXPECT_EQ(s.Pixel(29, 29), 0xFFFFFFFFu);
  // fade 128: half red over the green background, also for an opaque image.
  gdi::Bitmap f = Draw(L"file='red.png' fade='128'", 10, 10);
  uint32_t p = f.Pixel(15, 15);
  EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 128, 2);
  EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 64, 2);
  // mask: the opaque magenta pixel becomes transparent.
  gdi::Bitmap m = Draw(L"file='keyed.png' mask='#FFFF00FF'", 2, 1);
  EXPECT_EQ(m.Pixel(10, 10), kBack);
  EXPECT_EQ(m.Pixel(11, 10), 0xFF0000FFu);
  // size and align place the image inside the control.
  gdi::Bitmap a = Draw(L"file='red.png' size='4,4' align='right bottom'", 20, 10);
  EXPECT_EQ(a.Pixel(29, 19), 0xFFFF0000u);
  EXPECT_EQ(a.Pixel(26, 16), 0xFFFF0000u);
  EXPECT_EQ(a.Pixel(25, 19), kBack);
  EXPECT_EQ(a.Pixel(29, 15), kBack);
}

TEST_F(ImageDrawing, BadImageTextsDrawWhatTheyCan) {
  bool drawn = true;
  Draw(L"", 10, 10, &drawn);
  EXPECT_FALSE(drawn);
  Draw(L"missing.png", 10, 10, &drawn);
  EXPECT_FALSE(drawn);  // the caller falls back
  Draw(L"file='' fade='3'", 10, 10, &drawn);
  EXPECT_FALSE(drawn);
  // A destination outside the control: true, nothing drawn.
  gdi::Bitmap out = Draw(L"file='red.png' dest='50,50,60,60'", 10, 10, &drawn);
  EXPECT_TRUE(drawn);
  EXPECT_EQ(out.Pixel(15, 15), kBack);
  // Corners wider than the image and the destination, negative corners,
  // sources outside the image and reversed rectangles: nothing leaves the
  // destination and nothing fails.
  for (const wchar_t* text :
       {L"file='nine.png' corner='50,50,50,50'", L"file='nine.png' corner='-4,-4,-4,-4'",
        L"file='nine.png' corner='3,3,3,3' source='-20,-20,100,100'", L"file='nine.png' source='8,8,2,2'",
        L"file='nine.png' dest='8,8,2,2'",
        L"file='nine.png' corner='1000000,1000000,1000000,1000000' xtiled='true' ytiled='true'",
        L"file='nine.png' unknown='1' size='-5,-5' align='center' padding='-1000000,0,0,0'"}) {
    SCOPED_TRACE(platform::WideToUtf8String(text));
    gdi::Bitmap t = Draw(text, 12, 12, &drawn);
    EXPECT_TRUE(drawn);
    for (int i = 0; i < t.width(); ++i) {
      EXPECT_EQ(t.Pixel(i, 9), kBack);
      EXPECT_EQ(t.Pixel(i, 22), kBack);
      EXPECT_EQ(t.Pixel(9, i < t.height() ? i : 0), kBack);
    }
  }
  // Corners wider than a small destination stay inside it.
  gdi::Bitmap small = Draw(L"file='nine.png' dest='0,0,6,6' corner='50,50,50,50'", 12, 12, &drawn);
  EXPECT_NE(small.Pixel(12, 12), kBack);
  EXPECT_EQ(small.Pixel(16, 16), kBack);
  EXPECT_EQ(small.Pixel(12, 17), kBack);
  // A destination reaching far above and left of the control: its left and
  // top are not clamped (the control's own paint rectangle cuts it).
  gdi::Bitmap far = Draw(L"file='red.png' dest='-1000000,-1000000,1000000,1000000'", 12, 12, &drawn);
  EXPECT_TRUE(drawn);
  EXPECT_EQ(far.Pixel(21, 21), 0xFFFF0000u);
  EXPECT_EQ(far.Pixel(22, 22), kBack);
}

}  // namespace
