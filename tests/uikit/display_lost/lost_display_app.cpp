// The sample skin's window on the display named by DISPLAY: prints "shown"
// once its first frame is on the X server, runs the message loop, and when
// the loop ends prints "loop-ended", destroys its window and exits 0. The test kills the X server
// in between.
#include <gdk/gdk.h>

#include <cstdio>
#include <vector>

#include "platform/win/window.h"
#include "tests/uikit/sample/sample_skin.h"
#include "tests/uikit/sample/sample_window.h"
#include "uikit/paint_manager.h"
#include "uikit/resource_manager.h"
#include "uikit/ui_log.h"

namespace {

constexpr uint32_t kFirstFrameShown = platform::WM_APP + 100;

class ShownWindow : public uikit_sample::SampleWindow {
 protected:
  platform::LRESULT HandleCustomMessage(uint32_t message, platform::WPARAM w, platform::LPARAM l,
                                        bool& handled) override {
    if (message == kFirstFrameShown) {
      handled = true;
      gdk_display_sync(gdk_display_get_default());
      std::printf("shown\n");
      std::fflush(stdout);
      return 0;
    }
    if (message == platform::WM_PAINT && !shown_) {
      shown_ = true;
      platform::LRESULT r = SampleWindow::HandleCustomMessage(message, w, l, handled);
      PostMessage(kFirstFrameShown);
      return r;
    }
    return SampleWindow::HandleCustomMessage(message, w, l, handled);
  }

 private:
  bool shown_ = false;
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
