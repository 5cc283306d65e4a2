// Comparing screenshots with the reference images (x_screen.h).
//
// Anti-aliasing differs a little between font rasterisers and between a
// picture read from the screen and one painted off-screen, and a glyph's
// edge may sit a pixel aside; a label that is missing, another text or one
// moved by two pixels or more is a fault. So each channel of a pixel must
// lie within the range that channel takes in the other picture's 3 x 3
// neighbourhood of that pixel (with a slack of kSlack), both ways round:
// an edge that moved by one pixel or softened passes, while ink where the
// other picture has none anywhere near (or none where it has ink) fails.
// The pixels failing that are few and scattered on a good picture; a label
// gone or moved makes a cluster. The picture fails when any 16 x 16 tile
// holds more than kTileLimit failing pixels or the whole picture more than
// kTotalLimit per mille of its pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/uikit/x_screen.h"

namespace uikit_test {

namespace gdi = platform::gdi;

namespace {

constexpr int kSlack = 24;
constexpr int kTile = 16;
constexpr int kTileLimit = 8;
constexpr int kTotalPerMille = 1;  // 0.1 %

int Channel(uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }

// Whether each channel of `p` lies within what `pic` shows around (x, y).
bool WithinNeighbourhood(uint32_t p, const gdi::Bitmap& pic, int x, int y) {
  for (int shift : {0, 8, 16}) {
    int lo = 255, hi = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      const int yy = y + dy;
      if (yy < 0 || yy >= pic.height()) continue;
      for (int dx = -1; dx <= 1; ++dx) {
        const int xx = x + dx;
        if (xx < 0 || xx >= pic.width()) continue;
        const int c = Channel(pic.Pixel(xx, yy), shift);
        lo = std::min(lo, c);
        hi = std::max(hi, c);
      }
    }
    const int c = Channel(p, shift);
    if (c < lo - kSlack || c > hi + kSlack) return false;
  }
  return true;
}

}  // namespace

ReferenceComparison CompareWithReference(const gdi::Bitmap& actual, const std::string& name) {
  ReferenceComparison out;
  const std::string ref_path = std::string(QIV_UIKIT_REFERENCE_DIR) + "/" + name + ".png";
  gdi::Bitmap ref = gdi::Bitmap::ReadPng(ref_path);
  if (!ref.valid()) {
    out.why = "no reference " + ref_path + " (run scripts/regen-ui-references)";
    return out;
  }
  if (ref.width() != actual.width() || ref.height() != actual.height()) {
    out.why = name + ": " + std::to_string(actual.width()) + " x " + std::to_string(actual.height()) +
              " against a reference of " + std::to_string(ref.width()) + " x " + std::to_string(ref.height());
    return out;
  }
  const int w = actual.width(), h = actual.height();
  const int tiles_x = (w + kTile - 1) / kTile, tiles_y = (h + kTile - 1) / kTile;
  std::vector<int> tiles(static_cast<size_t>(tiles_x) * static_cast<size_t>(tiles_y), 0);
  out.diff = gdi::Bitmap(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t a = actual.Pixel(x, y), r = ref.Pixel(x, y);
      const bool off = a != r && (!WithinNeighbourhood(a, ref, x, y) || !WithinNeighbourhood(r, actual, x, y));
      if (off) {
        ++out.differing;
        ++tiles[static_cast<size_t>(y / kTile) * static_cast<size_t>(tiles_x) + static_cast<size_t>(x / kTile)];
      }
      out.diff.Row(y)[x] = off ? 0xFFFF0000u : 0xFF000000u | ((a >> 2) & 0x3F3F3F);
    }
  }
  out.diff.MarkDirty();
  std::ostringstream why;
  int bad_tiles = 0;
  for (int ty = 0; ty < tiles_y; ++ty) {
    for (int tx = 0; tx < tiles_x; ++tx) {
      const int n = tiles[static_cast<size_t>(ty) * static_cast<size_t>(tiles_x) + static_cast<size_t>(tx)];
      out.worst_tile = std::max(out.worst_tile, n);
      if (n > kTileLimit && ++bad_tiles <= 8) {
        why << " " << n << " pixels differ at " << tx * kTile << "," << ty * kTile << ";";
      }
    }
  }
  if (bad_tiles > 8) why << " and in " << bad_tiles - 8 << " more tiles;";
  const int total_limit = w * h * kTotalPerMille / 1000;
  if (out.differing > total_limit) why << " " << out.differing << " pixels differ in all (at most " << total_limit << ");";
  out.matches = why.str().empty();
  if (!out.matches) out.why = name + ":" + why.str();
  return out;
}

void ExpectMatchesReference(const gdi::Bitmap& actual, const std::string& name) {
  const char* update = std::getenv("QIV_UPDATE_REFERENCES");
  if (update && std::string(update) == "1") {
    const std::string ref_path = std::string(QIV_UIKIT_REFERENCE_DIR) + "/" + name + ".png";
    ASSERT_TRUE(actual.WritePng(ref_path));
    GTEST_SKIP() << "wrote " << ref_path;
  }
  ReferenceComparison c = CompareWithReference(actual, name);
  if (!c.matches && c.diff.valid()) {
    actual.WritePng(name + ".actual.png");
    c.diff.WritePng(name + ".diff.png");
  }
  EXPECT_TRUE(c.matches) << c.why << " see " << name << ".actual.png and " << name << ".diff.png";
}

}  // namespace uikit_test
