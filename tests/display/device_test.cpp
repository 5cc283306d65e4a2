// Selecting devices of two drivers (SDL's dummy display and the emulation
// driver): the driver object a host fetched stays valid for the life of the
// library, whatever is selected or opened afterwards.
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

TEST(Devices, FetchedDriverObjectsOutliveTheSelectionOfOtherDevices) {
  int emulation = EmulationDevice();
  ASSERT_GT(emulation, 0) << "needs a driver before the emulation driver (SDL_VIDEODRIVER=dummy)";

  ASSERT_EQ(_reDisplaySetDevice(0), RE_OK);
  void* at_load = nullptr;
  ASSERT_EQ(_reDisplayGetNaughtyData(&at_load, 2), RE_OK);
  ASSERT_NE(at_load, nullptr);

  // Another driver: its own object, opened and closed on.
  ASSERT_EQ(_reDisplaySetDevice(uint32_t(emulation)), RE_OK);
  void* other = nullptr;
  ASSERT_EQ(_reDisplayGetNaughtyData(&other, 2), RE_OK);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(_reDisplayOpenVideo(320, 240, 16, 2, 0), RE_OK);
  reBITMAP* b = nullptr;
  ASSERT_EQ(_reBitmapCreate(&b, 8, 8, 3, 0), RE_OK);
  EXPECT_EQ(_reDisplayCloseVideo(), RE_OK);
  Touch(at_load);

  // Back and forth: each driver keeps its one object.
  ASSERT_EQ(_reDisplaySetDevice(0), RE_OK);
  void* again = nullptr;
  ASSERT_EQ(_reDisplayGetNaughtyData(&again, 2), RE_OK);
  EXPECT_EQ(again, at_load);
  Touch(other);
  EXPECT_EQ(_reBitmapDestroy(&b), RE_OK);  // made on the other driver
  ASSERT_EQ(_reDisplaySetDevice(uint32_t(emulation)), RE_OK);
  ASSERT_EQ(_reDisplayGetNaughtyData(&again, 2), RE_OK);
  EXPECT_EQ(again, other);
  Touch(at_load);
}

}  // namespace
