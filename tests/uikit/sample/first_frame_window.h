// The sample skin's window that tells when its first frame is on the X
// server: OnFirstFrame runs once, after the first paint has returned and the
// display has been synced (bench/ui's first-frame time, tests that act on a
// shown window).
#pragma once

#include <gdk/gdk.h>

#include "platform/win/window.h"
#include "tests/uikit/sample/sample_window.h"

namespace uikit_sample {

class FirstFrameWindow : public SampleWindow {
 protected:
  virtual void OnFirstFrame() = 0;

  platform::LRESULT HandleCustomMessage(uint32_t message, platform::WPARAM w, platform::LPARAM l,
                                        bool& handled) override {
    if (message == kFirstFrameShown) {
      handled = true;
      gdk_display_sync(gdk_display_get_default());
      OnFirstFrame();
      return 0;
    }
    if (message == platform::WM_PAINT && !painted_) {
      painted_ = true;
      // The frame goes to the X server when this paint returns.
      platform::LRESULT r = SampleWindow::HandleCustomMessage(message, w, l, handled);
      PostMessage(kFirstFrameShown);
      return r;
    }
    return SampleWindow::HandleCustomMessage(message, w, l, handled);
  }

 private:
  static constexpr uint32_t kFirstFrameShown = platform::WM_APP + 100;
  bool painted_ = false;
};

}  // namespace uikit_sample
