// The skin zip, image decoding and the display going away, without a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/text/text.h"
#include "platform/win/window.h"
#include "tests/common/test_files.h"
#include "tests/uikit/sample/sample_skin.h"
#include "tests/uikit/test_window.h"
#include "uikit/resource_manager.h"
#include "uikit/ui_log.h"

using namespace UiKit;
namespace gdi = platform::gdi;

namespace {

// The framework log goes to a temporary folder of this test program.
std::string g_tmp;
// Runs during static initialisation, before any test. With DISPLAY and WAYLAND_DISPLAY removed the
// tests run with no display, and TMPDIR points at a fresh folder so the framework log lands there.
// If mkdtemp fails, g_tmp stays empty and DisplayLost fails its first assertion; the value is true
// either way.
const bool kNoDisplay = [] {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // mkdtemp rewrites the six X in place, so the template must be a writable array, not a string
  // literal.
  char dir[] = "/tmp/uikit-resource-XXXXXX";
  if (mkdtemp(dir)) {
    g_tmp = dir;
    setenv("TMPDIR", dir, 1);
  }
  return true;
}();

// Encodes `b` by writing it to `path` and reading the file back, which gives the PNG bytes that
// the decoder tests feed from memory. A failed write is only a non-fatal failure.
std::vector<uint8_t> PngOf(const gdi::Bitmap& b, const std::string& path) {
  EXPECT_TRUE(b.WritePng(path));
  std::string bytes = qiv::test::ReadAll(path);
  return {bytes.begin(), bytes.end()};
}

TEST(SkinZip, EntriesByNameBadZipsAndTheFirstZipStays) {
  ASSERT_TRUE(kNoDisplay);
  // Static, so the buffers outlive every case. `truncated` holds the first half of the good zip's
  // bytes and `not_zip` nine bytes of plain text.
  static std::vector<uint8_t> good = uikit_sample::MakeSampleSkinZip();
  static std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  static std::vector<uint8_t> not_zip = {'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'};
  struct Case {
    const char* name;
    const std::vector<uint8_t>* zip;
    const wchar_t* entry;
    const char* error;
  } cases[] = {
      {"entry", &good, L"skin.xml", ""},
      {"upper case", &good, L"SKIN.XML", ""},
      {"missing entry", &good, L"nope.xml", "Could not find ziped file"},
      {"truncated zip", &truncated, L"skin.xml", "Error opening zip file"},
      {"not a zip", &not_zip, L"skin.xml", "Error opening zip file"},
  };
  // Settings are reset before each case because a second SetSkinZipMemory is ignored.
  // ReadSkinDocument must succeed exactly when the case expects no error, and the error text must
  // match exactly, which means empty on success.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetResourceSettingsForTesting();
    SetSkinZipMemory(c.zip->data(), c.zip->size());
    EXPECT_EQ(GetSkinZipName(), L"membuffer");
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_EQ(ReadSkinDocument(c.entry, &bytes, &error), std::string(c.error).empty());
    EXPECT_EQ(error, c.error);
  }
  // A second zip changes nothing: the first stays in use.
  ResetResourceSettingsForTesting();
  // Reading skin.xml below succeeds only if the good zip given first is still the one in use.
  SetSkinZipMemory(good.data(), good.size());
  SetSkinZipMemory(not_zip.data(), not_zip.size());
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(ReadSkinDocument(L"skin.xml", &bytes, &error));
  // Images come out of the zip, found ignoring case and with "\" as "/".
  EXPECT_NE(LoadSkinImage(L"BTN_NORMAL.png", {}, 0), nullptr);
  EXPECT_EQ(LoadSkinImage(L"missing.png", {}, 0), nullptr);
  // Reset so that no later test sees this zip.
  ResetResourceSettingsForTesting();
}

TEST(SkinImages, PremultipliedAlphaFlagMaskAndDamagedBytes) {
  qiv::test::ScratchDir dir("uikit-images");
  gdi::Bitmap opaque(2, 1);
  opaque.Row(0)[0] = 0xFFFF00FF;  // opaque magenta
  opaque.Row(0)[1] = 0xFF102030;
  opaque.MarkDirty();
  auto png = PngOf(opaque, (dir / "o.png").string());
  // With a mask colour of 0, the opaque PNG decodes without the alpha flag and with its pixels
  // unchanged. Masking 0xFFFF00FF turns the magenta pixel into 0 and sets the flag, while the
  // other pixel stays as it was.
  auto plain = DecodeSkinImage(png.data(), png.size(), 0);
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->alpha);
  EXPECT_EQ(plain->bitmap.Pixel(1, 0), 0xFF102030u);
  auto masked = DecodeSkinImage(png.data(), png.size(), 0xFFFF00FF);
  ASSERT_NE(masked, nullptr);
  EXPECT_TRUE(masked->alpha);
  EXPECT_EQ(masked->bitmap.Pixel(0, 0), 0u);
  EXPECT_EQ(masked->bitmap.Pixel(1, 0), 0xFF102030u);

  gdi::Bitmap half(1, 1);
  // Alpha is 0x80 and every colour byte is at most 0x80, so this is a valid premultiplied pixel;
  // after decoding, only its alpha byte is checked.
  half.Row(0)[0] = 0x80402010;  // premultiplied already in cairo's terms
  half.MarkDirty();
  auto hpng = PngOf(half, (dir / "h.png").string());
  auto h = DecodeSkinImage(hpng.data(), hpng.size(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->alpha);
  EXPECT_EQ(h->bitmap.Pixel(0, 0) >> 24, 0x80u);

  std::vector<uint8_t> damaged(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  EXPECT_EQ(DecodeSkinImage(damaged.data(), damaged.size(), 0), nullptr);
  std::vector<uint8_t> junk(64, 0x5A);
  EXPECT_EQ(DecodeSkinImage(junk.data(), junk.size(), 0), nullptr);
  EXPECT_EQ(DecodeSkinImage(nullptr, 0, 0), nullptr);

  // A control whose image is missing or damaged paints without it.
  ResetResourceSettingsForTesting();
  SetSkinFolder(platform::Utf8ToWideString(dir.path().string() + "/"));
  ASSERT_TRUE(qiv::test::WriteAll(dir / "bad.png", std::string(damaged.begin(), damaged.end())));
  uikit_test::TestWindow w(LR"(<Window size="40,20"><HorizontalLayout bkcolor="#FF00FF00">
      <Button name="b" bkimage="bad.png" normalimage="missing.png"/></HorizontalLayout></Window>)");
  ASSERT_NE(w.Open(), 0u);
  gdi::Bitmap shot(40, 20);
  gdi::DC dc(shot);
  w.GetManager().PaintTo(dc, {0, 0, 40, 20});
  // 0xFF00FF00 is the layout's bkcolor, so the centre of the button must show neither image drawn
  // over it.
  EXPECT_EQ(shot.Pixel(20, 10), 0xFF00FF00u);
  platform::DestroyWindow(w.GetHWND());
  ResetResourceSettingsForTesting();
}

TEST(DisplayLost, TheLoopEndsWithALogLine) {
  ASSERT_FALSE(g_tmp.empty());
  OpenFrameworkLog();
  CPaintManagerUI::SetDisplayLostLogging();
  platform::SimulateDisplayLostForTesting();
  CPaintManagerUI::MessageLoop();  // returns: WM_QUIT was posted
  EXPECT_NE(qiv::test::ReadAll(g_tmp + "/qvuikit.log").find("display connection lost"), std::string::npos);
  std::filesystem::remove_all(g_tmp);
}

}  // namespace
