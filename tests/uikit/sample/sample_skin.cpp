/*
 * Builds the sample skin zip read by the display and resource tests: skin.xml from the kSkin text
 * plus twelve PNG images. Each image is drawn with cairo through a gdi::DC into a gdi::Bitmap and
 * encoded with PngBytes. The drawing helpers return one bitmap per image state, and
 * MakeSampleSkinZip pairs each one with the entry name that kSkin uses in its image attributes.
 * Nothing is kept between calls, so every call draws and encodes all the images again.
 */
#include "tests/uikit/sample/sample_skin.h"

#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/gdi/gdi.h"
#include "tests/uikit/sample/skin_zip.h"

namespace uikit_sample {

namespace gdi = platform::gdi;

namespace {

std::vector<uint8_t> Png(const gdi::Bitmap& bmp) { return PngBytes(bmp); }

// A 120 x 40 button face: a vertical gradient from `top` at y 0 to `bottom` at y 40, inside a
// rounded rectangle of radius 10, with a 1 px `border` around it. The alpha byte of the three
// colours is dropped, as the stops are added as rgb only.
gdi::Bitmap Button(uint32_t top, uint32_t bottom, uint32_t border) {
  gdi::Bitmap b(120, 40);
  gdi::DC dc(b);
  cairo_t* cr = dc.cairo();
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, 40);
  // Splits 0xAARRGGBB into red, green and blue between 0 and 1; for 0xFF2196F3 that is 0x21, 0x96
  // and 0xF3, each over 255.
  auto stop = [&](double at, uint32_t c) {
    cairo_pattern_add_color_stop_rgb(p, at, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
  };
  stop(0, top);
  stop(1, bottom);
  cairo_set_source(cr, p);
  dc.DrawRoundFrame({0, 0, 120, 40}, 10, 10, 0, 0xFF000000, true, 0xFF000000);
  cairo_new_path(cr);
  // Fill the rounded shape with the gradient.
  cairo_save(cr);
  dc.PushRoundClip({0, 0, 120, 40}, 10, 10);
  cairo_set_source(cr, p);
  cairo_paint(cr);
  dc.PopClip();
  cairo_restore(cr);
  // Patterns are reference counted; this drops the reference taken by cairo_pattern_create_linear.
  cairo_pattern_destroy(p);
  dc.DrawRoundFrame({0, 0, 120, 40}, 10, 10, 1, border, false, 0);
  return b;
}

// A 24 x 24 caption icon: a square of radius 6 in `bg`, with a grey X made of two 2 px lines from
// (7,7) to (16,16) and from (16,7) to (7,16). A `bg` of 0x00000000 leaves the square transparent,
// so only the X shows.
gdi::Bitmap CloseIcon(uint32_t bg) {
  gdi::Bitmap b(24, 24);
  gdi::DC dc(b);
  dc.DrawRoundFrame({0, 0, 24, 24}, 6, 6, 0, bg, true, bg);
  dc.DrawLine(7, 7, 16, 16, 2, 0xFF5F6368);
  dc.DrawLine(16, 7, 7, 16, 2, 0xFF5F6368);
  return b;
}

// 23 x 23, with the box drawn one pixel in, from (1,1) to (22,22). The skin cuts it out with
// source='1,1,22,22', which is 21 x 21, the size of CheckBox_License. The checked box is blue with
// a white tick through (6,11), (10,15) and (17,7).
gdi::Bitmap Box(bool checked, uint32_t border) {
  gdi::Bitmap b(23, 23);
  gdi::DC dc(b);
  dc.DrawRoundFrame({1, 1, 22, 22}, 4, 4, 1, border, true, checked ? 0xFF1398F0 : 0xFFFFFFFF);
  if (checked) {
    dc.DrawLine(6, 11, 10, 15, 2, 0xFFFFFFFF);
    dc.DrawLine(10, 15, 17, 7, 2, 0xFFFFFFFF);
  }
  return b;
}

// 640 x 296, the area of the Product_Logo label it fills. Six white circles sit at x 80, 180 …
// 580, growing in radius from 30 to 70 and in opacity from 0.08 to 0.18. Their y is 150 + 40
// sin(i), with i in radians: 150 for i 0 and about 184 for i 1.
gdi::Bitmap Banner() {
  gdi::Bitmap b(640, 296);
  gdi::DC dc(b);
  dc.FillGradient({0, 0, 640, 296}, 0xFF0B5CAD, 0xFF33A1F2, false);
  cairo_t* cr = dc.cairo();
  for (int i = 0; i < 6; ++i) {
    cairo_arc(cr, 80 + i * 100, 150 + 40 * std::sin(i), 30 + 8 * i, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.08 + 0.02 * i);
    // cairo_fill consumes the path, so each circle is filled on its own.
    cairo_fill(cr);
  }
  return b;
}

// A rounded rectangle of radius 4 in one colour. It gives the transparent and grey minimise faces,
// and 592 x 8 progress bars, the size of Progress_Install.
gdi::Bitmap Solid(int w, int h, uint32_t color) {
  gdi::Bitmap b(w, h);
  gdi::DC dc(b);
  dc.DrawRoundFrame({0, 0, w, h}, 4, 4, 0, color, true, color);
  return b;
}

// Btn_Install is 320 x 40 while its faces are 120 x 40; corner='10,10,10,10' matches the faces' 10
// px radius.
const char* kSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="640,440" roundcorner="4,4" caption="0,0,0,0" showshadow="true" shadowcolor="#000000"
        shadowdarkness="50" shadowposition="0,2" shadowsize="6" shadowcorner="4,4,4,4">
  <Font id="1" name="Segoe UI" size="12" default="true"/>
  <Font id="2" name="Segoe UI" size="12"/>
  <Font id="3" name="Segoe UI" size="10"/>
  <Font id="4" name="Segoe UI" size="14"/>
  <Font id="8" name="Segoe UI" size="18" bold="true"/>
  <Default name="Label" value="textcolor=&quot;#FF434549&quot; disabledtextcolor=&quot;#FFA7A6AA&quot;"/>
  <Style name="link" value="textcolor=&quot;#FF007BFF&quot; font=&quot;2&quot;"/>
  <VerticalLayout name="MainLayOut" bkcolor="#FFFFFFFF">
    <HorizontalLayout name="BannerLayOut" float="true" pos="0,0,640,440" bkcolor="#FFFFFFFF">
      <Label name="Product_Logo" float="true" pos="0,0,640,296" bkimage="banner.png" mouse="false"/>
      <Label name="Title" float="true" pos="40,40,600,80" font="8" textcolor="#FFFFFFFF" text="Sample Product 3.0"/>
      <Label name="Sub" float="true" pos="40,84,600,104" textcolor="#FFE0F0FF" text="A fast, small and friendly setup"/>
      <Label name="Cjk" float="true" pos="40,112,300,132" textcolor="#FFFFFFFF" font="4" text="安装程序 · インストール · 설치"/>
      <Label name="Arabic" float="true" pos="340,112,600,132" textcolor="#FFFFFFFF" font="4" align="right" text="تثبيت البرنامج"/>
      <Button name="Caption_Minimal" float="true" pos="576,4,0,0" width="24" height="24" normalimage="min_normal.png" hotimage="min_hot.png"/>
      <Button name="Caption_Close" float="true" pos="608,4,0,0" width="24" height="24" normalimage="close_normal.png" hotimage="close_hot.png"/>
      <Button name="Btn_Install" float="true" pos="160,316,0,0" width="320" height="40" font="4" textcolor="#00FFFFFF" align="center"
              normalimage="file='btn_normal.png' corner='10,10,10,10'" hotimage="file='btn_hot.png' corner='10,10,10,10'"
              pushedimage="file='btn_pushed.png' corner='10,10,10,10'" text="Install now"/>
      <CheckBox name="CheckBox_License" float="true" pos="150,372,0,0" width="21" height="21" selected="true"
                normalimage="file='box_normal.png' source='1,1,22,22'" selectedimage="file='box_checked.png' source='1,1,22,22'"/>
      <Label name="Lbl_Check" float="true" pos="178,372,0,0" width="150" height="21" text="I have read and agree"/>
      <Button name="Btn_License" float="true" pos="330,372,0,0" width="60" height="21" text="EULA" innerstyle="link"/>
      <Button name="Btn_Privacy" float="true" pos="395,372,0,0" width="100" height="21" text="Privacy Policy" innerstyle="link"/>
      <Label name="Divide_Horizontal" float="true" pos="24,404,0,0" width="592" height="1" bkcolor="#FFEEEEEE"/>
      <Label name="Lbl_Version" float="true" pos="24,412,0,0" width="200" height="16" font="3" text="Version 3.0.3.0"/>
      <Button name="Btn_Modify" float="true" pos="493,412,0,0" width="124" height="16" font="1" align="right" text="Custom options"/>
      <Progress name="Progress_Install" float="true" pos="24,300,0,0" width="592" height="8" bkimage="progress_bg.png"
                foreimage="progress_fore.png" min="0" max="100" value="42"/>
    </HorizontalLayout>
    <HorizontalLayout name="Row" float="true" pos="24,230,616,262" childpadding="8" bkcolor="#20FFFFFF">
      <Option name="Opt1" group="mode" width="80" text="Typical" selected="true" textcolor="#FFFFFFFF" selectedbkcolor="#40FFFFFF"/>
      <Option name="Opt2" group="mode" width="80" text="Custom" textcolor="#FFFFFFFF" selectedbkcolor="#40FFFFFF"/>
      <Option name="Opt3" group="mode" width="80" text="Portable" textcolor="#FFFFFFFF" selectedbkcolor="#40FFFFFF"/>
      <Control/>
      <Label name="Size" width="140" align="right" textcolor="#FFFFFFFF" text="Needs 240 MB"/>
    </HorizontalLayout>
    <VerticalLayout name="Stack" float="true" pos="24,150,300,222" childpadding="2">
      <Label text="✓ Lightweight download" textcolor="#FFFFFFFF"/>
      <Label text="✓ Resumes where it stopped" textcolor="#FFFFFFFF"/>
      <Label text="✓ Verified installers" textcolor="#FFFFFFFF"/>
    </VerticalLayout>
    <VerticalLayout name="Stack2" float="true" pos="340,150,616,222" childpadding="2">
      <Label text="Русский · Deutsch · Français" textcolor="#FFFFFFFF" align="right"/>
      <Label text="Español · Português · Italiano" textcolor="#FFFFFFFF" align="right"/>
      <Label text="简体中文 · 繁體中文 · 日本語 · 한국어" textcolor="#FFFFFFFF" align="right"/>
    </VerticalLayout>
    <Label name="Lbl_Bottom" float="true" pos="0,439,640,440" bkcolor="#FFC0C0C0"/>
  </VerticalLayout>
</Window>
)";

}  // namespace

std::vector<uint8_t> MakeSampleSkinZip() {
  return MakeZip({
      {"skin.xml", std::vector<uint8_t>(kSkin, kSkin + std::strlen(kSkin))},
      {"banner.png", Png(Banner())},
      {"btn_normal.png", Png(Button(0xFF2196F3, 0xFF1477D2, 0xFF1066BD))},
      {"btn_hot.png", Png(Button(0xFF42A5F5, 0xFF2196F3, 0xFF1477D2))},
      {"btn_pushed.png", Png(Button(0xFF1477D2, 0xFF0D5FAF, 0xFF0A4F94))},
      {"close_normal.png", Png(CloseIcon(0x00000000))},
      {"close_hot.png", Png(CloseIcon(0xFFE8EAED))},
      {"min_normal.png", Png(Solid(24, 24, 0x00000000))},
      {"min_hot.png", Png(Solid(24, 24, 0xFFE8EAED))},
      {"box_normal.png", Png(Box(false, 0xFFA7A6AA))},
      {"box_checked.png", Png(Box(true, 0xFF1398F0))},
      {"progress_bg.png", Png(Solid(592, 8, 0xFFE6E9EE))},
      {"progress_fore.png", Png(Solid(592, 8, 0xFF1398F0))},
  });
}

}  // namespace uikit_sample
