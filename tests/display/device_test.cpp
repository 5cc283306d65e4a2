// Selecting devices of two drivers (SDL's dummy display and the emulation
// driver): the driver object a host fetches is the one made at load and
// stays valid for the life of the library, whatever is selected or opened
// afterwards.
#include <gtest/gtest.h>

#include <cstring>

#include "emulation.h"
#include "rastelle.h"

namespace {

// Reads the first bytes of an object the host holds; AddressSanitizer
// reports the read if the library freed the object meanwhile.
void Touch(void* object) {
  unsigned char first[16];
  std::memcpy(first, object, sizeof first);
  volatile unsigned char sink = first[0];
  (void)sink;
}

TEST(Devices, TheHostsDriverObjectIsTheOneMadeAtLoadWhateverIsSelected) {
  int emulation = EmulationDevice();
  ASSERT_GT(emulation, 0) << "needs a driver before the emulation driver (SDL_VIDEODRIVER=dummy)";

  ASSERT_EQ(_reDisplaySetDevice(0), RE_OK);
  void* at_load = nullptr;
  ASSERT_EQ(_reDisplayGetNaughtyData(&at_load, 2), RE_OK);
  ASSERT_NE(at_load, nullptr);

  // Another driver selected, a video mode opened and closed on it, a bitmap
  // made there: the host's object is still the one made at load, and alive.
  ASSERT_EQ(_reDisplaySetDevice(uint32_t(emulation)), RE_OK);
  void* now = nullptr;
  ASSERT_EQ(_reDisplayGetNaughtyData(&now, 2), RE_OK);
  EXPECT_EQ(now, at_load);
  ASSERT_EQ(_reDisplayOpenVideo(320, 240, 16, 2, 0), RE_OK);
  ASSERT_EQ(_reDisplayGetNaughtyData(&now, 2), RE_OK);
  EXPECT_EQ(now, at_load);
  reBITMAP* b = nullptr;
  ASSERT_EQ(_reBitmapCreate(&b, 8, 8, 3, 0), RE_OK);
  EXPECT_EQ(_reDisplayCloseVideo(), RE_OK);
  Touch(at_load);

  // Back and forth: still the same object; the bitmap made on the other
  // driver is freed after its driver was left.
  ASSERT_EQ(_reDisplaySetDevice(0), RE_OK);
  ASSERT_EQ(_reDisplayGetNaughtyData(&now, 2), RE_OK);
  EXPECT_EQ(now, at_load);
  EXPECT_EQ(_reBitmapDestroy(&b), RE_OK);
  ASSERT_EQ(_reDisplaySetDevice(uint32_t(emulation)), RE_OK);
  ASSERT_EQ(_reDisplayGetNaughtyData(&now, 2), RE_OK);
  EXPECT_EQ(now, at_load);
  Touch(at_load);
}

}  // namespace
