// A process with one published window, for the window-directory test.
//   directory_peer CLASS TITLE OUT_FILE
// Writes "hwnd=<n>" to OUT_FILE once its window is published, minimises the
// window, then appends a line for each event: "copydata=<text>",
// "restored", "close". Ends on WM_CLOSE.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/text/text.h"
#include "platform/win/window.h"
#include "platform/win/window_directory.h"

using namespace platform;

namespace {
std::string g_out;
void Append(const std::string& line) {
  FILE* f = std::fopen(g_out.c_str(), "a");
  if (!f) return;
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  unsetenv("DISPLAY");
  g_out = argv[3];
  HWND hwnd = CreateWindowEx(0, Utf8ToWideString(argv[1]), Utf8ToWideString(argv[2]), 0, 0, 0, 100, 100, 0,
                             [](HWND h, uint32_t m, WPARAM w, LPARAM l) -> LRESULT {
                               if (m == WM_COPYDATA) {
                                 auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
                                 std::string text(static_cast<const char*>(cds->bytes), cds->size);
                                 Append("copydata=" + text + " from=" + std::to_string(w));
                                 return static_cast<LRESULT>(cds->size * 2);
                               }
                               if (m == WM_SIZE && w == SIZE_RESTORED && IsWindowVisible(h)) Append("restored");
                               if (m == WM_CLOSE) {
                                 Append("close");
                                 PostQuitMessage(0);
                                 return 0;
                               }
                               return DefWindowProc(h, m, w, l);
                             });
  if (!hwnd) return 3;
  ShowWindow(hwnd, SW_MINIMIZE);
  Append("hwnd=" + std::to_string(hwnd));
  MSG msg;
  while (GetMessage(&msg)) DispatchMessage(msg);
  DestroyWindow(hwnd);
  return 0;
}
