// The process's peak resident memory, for the UI benchmarks.
#pragma once

#include <fstream>
#include <string>

namespace bench_ui {

// VmHWM of /proc/self/status in KiB; -1 when it cannot be read.
inline long PeakKib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace bench_ui
