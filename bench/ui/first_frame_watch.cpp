// Whole-process time from start to the first painted frame of a program's
// window, for bench/ui/run: starts the command, watches one screen pixel
// until it shows the window's own blue (the product picture of the main
// window; a mapped but unpainted window is grey or white, the bare Xvfb
// root black), prints "first-frame-ms <ms>", then stops the program with
// SIGTERM and waits for it.
//
//   first_frame_watch X Y -- command [args...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: first_frame_watch X Y -- command [args...]\n");
    return 2;
  }
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(d);
  auto blue = [&] {
    XImage* img = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return false;
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return b > 170 && r < 140 && b > g;
  };
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[4], argv + 4);
    _exit(127);
  }
  bool seen = false;
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
    if (blue()) {
      seen = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (seen) std::printf("first-frame-ms %.1f\n", ms);
  else std::printf("first-frame-ms none\n");
  std::fflush(stdout);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  XCloseDisplay(d);
  return seen ? 0 : 1;
}
