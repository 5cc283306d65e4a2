// The sample skin in a real window under Xvfb, read back from the X server
// and compared with the reference images kept in tests/uikit/reference.
// QIV_UPDATE_REFERENCES=1 writes the references instead (see
// scripts/regen-ui-references). On a mismatch the actual picture and a diff
// picture (differing pixels in red over the dimmed actual) are written next
// to the test binary and the test fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/win/window.h"
#include "tests/uikit/sample/sample_skin.h"
#include "tests/uikit/sample/sample_window.h"
#include "uikit/resource_manager.h"

void SettleDisplay();
bool GrabScreen(int x, int y, int w, int h, std::vector<uint32_t>* out);

using namespace UiKit;
namespace gdi = platform::gdi;

namespace {

gdi::Bitmap FromPixels(const std::vector<uint32_t>& px, int w, int h) {
  gdi::Bitmap b(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) b.Row(y)[x] = px[static_cast<size_t>(y) * w + x];
  }
  b.MarkDirty();
  return b;
}

// Compares with the reference: a pixel differs when a channel is off by more
// than 24; at most 0.3 % of the pixels may differ (font rasterising on
// another machine).
void ExpectMatchesReference(const gdi::Bitmap& actual, const std::string& name) {
  const std::string ref_path = std::string(QIV_UIKIT_REFERENCE_DIR) + "/" + name + ".png";
  const char* update = std::getenv("QIV_UPDATE_REFERENCES");
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(actual.WritePng(ref_path));
    GTEST_SKIP() << "wrote " << ref_path;
  }
  gdi::Bitmap ref = gdi::Bitmap::ReadPng(ref_path);
  ASSERT_TRUE(ref.valid()) << "no reference " << ref_path << " (run scripts/regen-ui-references)";
  ASSERT_EQ(ref.width(), actual.width());
  ASSERT_EQ(ref.height(), actual.height());
  gdi::Bitmap diff(actual.width(), actual.height());
  int differing = 0;
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      uint32_t a = actual.Pixel(x, y), r = ref.Pixel(x, y);
      int worst = 0;
      for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((r >> shift) & 0xFF)));
      bool off = worst > 24;
      differing += off;
      uint32_t dim = 0xFF000000u | ((a >> 2) & 0x3F3F3F);
      diff.Row(y)[x] = off ? 0xFFFF0000u : dim;
    }
  }
  diff.MarkDirty();
  const int allowed = actual.width() * actual.height() * 3 / 1000;
  if (differing > allowed) {
    actual.WritePng(name + ".actual.png");
    diff.WritePng(name + ".diff.png");
  }
  EXPECT_LE(differing, allowed) << name << ": see " << name << ".actual.png and " << name << ".diff.png";
}

class Screenshots : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::vector<uint8_t> zip = uikit_sample::MakeSampleSkinZip();  // stays mapped for the process
    SetSkinZipMemory(zip.data(), zip.size());
  }
  gdi::Bitmap Shot(uikit_sample::SampleWindow& w) {
    platform::UpdateWindow(w.GetHWND());
    platform::InvalidateRect(w.GetHWND(), nullptr);
    SettleDisplay();
    platform::RECT rc;
    platform::GetWindowRect(w.GetHWND(), &rc);
    std::vector<uint32_t> px;
    EXPECT_TRUE(GrabScreen(rc.left, rc.top, rc.width(), rc.height(), &px));
    return FromPixels(px, rc.width(), rc.height());
  }
  void Pump(uikit_sample::SampleWindow& w) {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, true)) {
      if (!CPaintManagerUI::TranslateMessage(msg)) platform::DispatchMessage(msg);
    }
    (void)w;
    SettleDisplay();
  }
};

TEST_F(Screenshots, SampleSkinHomeHotAndSelected) {
  if (!platform::DisplayAvailable()) GTEST_SKIP() << "needs a display (ctest label display, under Xvfb)";
  uikit_sample::SampleWindow w;
  ASSERT_NE(w.Create(0, L"Sample", 0x80B, 0, 0, 0, 500, 400), 0u);
  w.CenterWindow();
  w.ShowWindow(true);
  Pump(w);
  ASSERT_TRUE(w.initialised);
  platform::RECT rc;
  platform::GetWindowRect(w.GetHWND(), &rc);
  EXPECT_EQ(rc.width(), 640);
  EXPECT_EQ(rc.height(), 440);
  ExpectMatchesReference(Shot(w), "sample_home");

  // Synthetic input: the pointer over the install button, then a click on
  // the second option.
  CControlUI* install = w.Find(L"Btn_Install");
  ASSERT_NE(install, nullptr);
  UiRect b = install->GetPos();
  w.PostMessage(platform::WM_MOUSEMOVE, 0, platform::MakeLParam((b.left + b.right) / 2, (b.top + b.bottom) / 2));
  Pump(w);
  ExpectMatchesReference(Shot(w), "sample_hot");

  UiRect o = w.Find(L"Opt2")->GetPos();
  int x = (o.left + o.right) / 2, y = (o.top + o.bottom) / 2;
  w.PostMessage(platform::WM_MOUSEMOVE, 0, platform::MakeLParam(x, y));
  w.PostMessage(platform::WM_LBUTTONDOWN, platform::MK_LBUTTON, platform::MakeLParam(x, y));
  w.PostMessage(platform::WM_LBUTTONUP, 0, platform::MakeLParam(x, y));
  Pump(w);
  EXPECT_EQ(w.clicks, 1);
  ExpectMatchesReference(Shot(w), "sample_selected");
  platform::DestroyWindow(w.GetHWND());
}

TEST(SampleSkin, PaintsTheSameIntoAnImageSurface) {
  // The whole window painted off-screen: what the benchmark repaints.
  static std::vector<uint8_t> zip = uikit_sample::MakeSampleSkinZip();
  SetSkinZipMemory(zip.data(), zip.size());
  if (!platform::DisplayAvailable()) GTEST_SKIP() << "needs a display";
  uikit_sample::SampleWindow w;
  ASSERT_NE(w.Create(0, L"Sample", 0x80B, 0, 0, 0, 500, 400), 0u);
  gdi::Bitmap off(640, 440);
  gdi::DC dc(off);
  w.GetManager().PaintTo(dc, {0, 0, 640, 440});
  // The banner's blue and the white body, the button's text.
  EXPECT_EQ(off.Pixel(5, 200) >> 24, 0xFFu);
  EXPECT_GT(off.Pixel(5, 200) & 0xFF, (off.Pixel(5, 200) >> 16) & 0xFF);
  EXPECT_EQ(off.Pixel(5, 350), 0xFFFFFFFFu);
  platform::DestroyWindow(w.GetHWND());
}

}  // namespace
