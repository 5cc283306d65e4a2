// The library in hosts that end in each way a host can: unloading it with
// dlclose, exiting with it still loaded, and linked against it. Each host is
// a separate program (built with the sanitizers like the tests), started as
// a child; its exit status tells whether its end was clean.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/test_run.h"

namespace {

struct HostEnd {
  const char* name;
  std::vector<std::string> args;
};

TEST(HostExit, EveryWayAHostEndsIsClean) {
  const HostEnd ends[] = {
      {"dlopen, dlclose, return", {RASTELLE_EXIT_HOST_DL, RASTELLE_LIBRARY, "close"}},
      {"dlopen, return without dlclose", {RASTELLE_EXIT_HOST_DL, RASTELLE_LIBRARY, "exit"}},
      {"linked, return", {RASTELLE_EXIT_HOST_LINKED}},
  };
  for (const HostEnd& end : ends) {
    SCOPED_TRACE(end.name);
    // SDL's dummy display adds a driver of its own in front of the emulation
    // driver, so the library holds objects of two drivers when it goes.
    qiv::test::RunResult r = qiv::test::RunProgram(end.args, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=dummy"});
    EXPECT_EQ(r.code, 0) << r.err;
  }
}

}  // namespace
