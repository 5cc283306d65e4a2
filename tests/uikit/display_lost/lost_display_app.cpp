// The sample skin's window on the display named by DISPLAY: prints "shown"
// once its first frame is on the X server, runs the message loop, and when
// the loop ends prints "loop-ended", destroys its window and exits 0. The
// test kills the X server in between.
#include <cstdio>
#include <vector>

#include "platform/win/window.h"
#include "tests/uikit/sample/sample_skin.h"
#include "tests/uikit/sample/first_frame_window.h"
#include "uikit/paint_manager.h"
#include "uikit/resource_manager.h"
#include "uikit/ui_log.h"

namespace {

class ShownWindow : public uikit_sample::FirstFrameWindow {
 protected:
  void OnFirstFrame() override {
    std::printf("shown\n");
    std::fflush(stdout);
  }
};

}  // namespace

int main() {
  static std::vector<uint8_t> zip = uikit_sample::MakeSampleSkinZip();
  UiKit::SetSkinZipMemory(zip.data(), zip.size());
  UiKit::OpenFrameworkLog();
  UiKit::CPaintManagerUI::SetDisplayLostLogging();
  if (!platform::DisplayAvailable()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  ShownWindow w;
  if (!w.Create(0, L"Sample", 0x80B, 0, 0, 0, 500, 400)) return 1;
  w.ShowWindow(true);
  UiKit::CPaintManagerUI::MessageLoop();
  std::printf("loop-ended\n");
  std::fflush(stdout);
  // The window is destroyed with the display already gone.
  platform::DestroyWindow(w.GetHWND());
  return 0;
}
