// How long a window takes to handle input, for bench/ui/run: moves the
// pointer with XTEST (real device events, routed by the X server as the
// user's are) onto a button and off it again, and after each move times
// how long until the screen pixel at (X, Y) inside the button changes (the
// hover picture drawn, or taken away): input received, handled and the
// result on the screen. The pixel is read back from the server, so nothing
// inside the program is trusted.
//
//   input_watch X Y OFF_X OFF_Y COUNT INTERVAL_MS [--until-gone FILE]
//
// Prints one line per move, "input-ms <ms>" (or "input-ms none" when the
// pixel did not change within 2 s), then "moves <n>". With --until-gone it
// stops early once FILE no longer exists (the run that drives it removes
// FILE when the download ends, so every move falls inside the download).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

unsigned long Pixel(Display* d, Window root, int x, int y) {
  XImage* img = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0;
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return p & 0xFFFFFF;
}

bool Exists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: input_watch X Y OFF_X OFF_Y COUNT INTERVAL_MS [--until-gone FILE]\n");
    return 2;
  }
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const int off_x = std::atoi(argv[3]), off_y = std::atoi(argv[4]);
  const int count = std::atoi(argv[5]), interval_ms = std::atoi(argv[6]);
  const char* until_gone = argc >= 9 && std::strcmp(argv[7], "--until-gone") == 0 ? argv[8] : nullptr;
  Display* d = XOpenDisplay(nullptr);
  int event_base, error_base, major, minor;
  if (!d || !XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "no display with XTEST\n");
    return 1;
  }
  const Window root = DefaultRootWindow(d);
  // Start outside the button, with its normal picture settled.
  XTestFakeMotionEvent(d, -1, off_x, off_y, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int moves = 0;
  bool inside = false;
  for (int i = 0; i < count; ++i) {
    if (until_gone && !Exists(until_gone)) break;
    const unsigned long before = Pixel(d, root, x, y);
    inside = !inside;
    const auto t0 = Clock::now();
    XTestFakeMotionEvent(d, -1, inside ? x : off_x, inside ? y : off_y, CurrentTime);
    XFlush(d);
    bool changed = false;
    while (Clock::now() - t0 < std::chrono::seconds(2)) {
      if (Pixel(d, root, x, y) != before) {
        changed = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (changed) std::printf("input-ms %.2f\n", ms);
    else std::printf("input-ms none\n");
    std::fflush(stdout);
    ++moves;
    std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
  }
  std::printf("moves %d\n", moves);
  XCloseDisplay(d);
  return 0;
}
