// The sample skin as a whole program, for bench/ui/run: prints
// "first-frame" once its window's first frame is on the X server, then
// "repaint-ms <mean>" for full repaints of the window, "peak-kib <n>", and
// exits.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>

#include "bench/ui/peak_memory.h"
#include "platform/gdi/gdi.h"
#include "platform/win/window.h"
#include "tests/uikit/sample/sample_skin.h"
#include "tests/uikit/sample/first_frame_window.h"
#include "uikit/resource_manager.h"

namespace {

class BenchWindow : public uikit_sample::FirstFrameWindow {
 protected:
  void OnFirstFrame() override {
    std::printf("first-frame\n");
    std::fflush(stdout);
    platform::PostQuitMessage(0);
  }
};

}  // namespace

// sample_app --write-zip PATH   writes the sample skin zip and exits
// sample_app ZIP [REPAINTS]     runs the window on that skin zip (as the
//                               program runs on the zip it carries)
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-zip") == 0) {
    std::vector<uint8_t> zip = uikit_sample::MakeSampleSkinZip();
    std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(zip.data()),
                                                    static_cast<std::streamsize>(zip.size()));
    return zip.empty() ? 1 : 0;
  }
  if (argc < 2) return 2;
  int repaints = argc > 2 ? std::atoi(argv[2]) : 200;
  static std::vector<uint8_t> zip;
  {
    std::ifstream in(argv[1], std::ios::binary);
    zip.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  UiKit::SetSkinZipMemory(zip.data(), zip.size());
  if (!platform::DisplayAvailable()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  BenchWindow w;
  if (!w.Create(0, L"Sample", 0x80B, 0, 0, 0, 500, 400)) return 1;
  w.CenterWindow();
  w.ShowWindow(true);
  UiKit::CPaintManagerUI::MessageLoop();

  // Full repaints of the whole 640 x 440 window into an off-screen bitmap.
  platform::gdi::Bitmap off(640, 440);
  platform::gdi::DC dc(off);
  w.GetManager().PaintTo(dc, {0, 0, 640, 440});
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repaints; ++i) w.GetManager().PaintTo(dc, {0, 0, 640, 440});
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("repaint-ms %.3f\n", repaints > 0 ? ms / repaints : 0.0);
  std::printf("peak-kib %ld\n", bench_ui::PeakKib());
  std::fflush(stdout);
  return 0;
}
