// Comparing screenshots with the reference images (x_screen.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/uikit/x_screen.h"

namespace uikit_test {

namespace gdi = platform::gdi;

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

}  // namespace uikit_test
