// qiv-headless: the setup of the product stamped into this program, run
// without a window: `qiv Unattended=1` under a name of its own (see
// app/unattended.h for the switches, the answers and the exit codes), for
// tests and automation that want no summary line and the progress line only
// when asked:
//
//   qiv-headless [InstallPath=<folder>] [AgreeExtInstall=0|1] [StartProduct=1]
//                [OpenPages=1] [InstallerTimeLimit=<seconds>] [Progress=1]
//                [OnlyForkInstallDependent=1 HostLang=.. HostVersion=.. HostHwnd=..]
//
// Progress=1 prints "progress <percent>% ..." on standard output whenever
// the download percent (0 to 70) changes. Its resources are qiv's; the fork
// instance it starts is itself.
#include "app/unattended.h"

int main(int argc, char** argv) {
  UnattendedStyle style;
  style.progress_by_default = false;
  style.summary = false;
  return RunUnattended(argc, argv, style);
}
