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
#include "tests/uikit/x_screen.h"
#include "uikit/resource_manager.h"

using namespace UiKit;
namespace gdi = platform::gdi;

namespace {

using uikit_test::ExpectMatchesReference;
using uikit_test::SettleDisplay;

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
    gdi::Bitmap shot = uikit_test::GrabBitmap(rc);
    EXPECT_TRUE(shot.valid());
    return shot;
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
  // The real pointer starts off the window, so nothing is hot in the first
  // shot (an earlier test may have left it in the middle of the screen).
  uikit_test::MovePointer(0, 0);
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

  // Real input through the X server (synthetic messages would be undone by
  // the leave tracking, which follows the real pointer): the pointer over the
  // install button, then a click on the second option.
  CControlUI* install = w.Find(L"Btn_Install");
  ASSERT_NE(install, nullptr);
  UiRect b = install->GetPos();
  uikit_test::MovePointer(rc.left + (b.left + b.right) / 2, rc.top + (b.top + b.bottom) / 2);
  Pump(w);
  ExpectMatchesReference(Shot(w), "sample_hot");

  UiRect o = w.Find(L"Opt2")->GetPos();
  uikit_test::ClickAt(rc.left + (o.left + o.right) / 2, rc.top + (o.top + o.bottom) / 2);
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
