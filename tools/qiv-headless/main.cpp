// qiv-headless: the setup of the product stamped into this program, run
// without a window: the same start-up as qiv (log, crash handler, product
// and run configuration, single instance per product and mode), then the
// whole run the window would drive (preparation, downloads, installs in
// order, retries, the fork instance, the tracking record), answering every
// question the way a run nobody watches does.
//
//   qiv-headless [InstallPath=<folder>] [AgreeExtInstall=0|1] [StartProduct=1]
//                [OpenPages=1] [InstallerTimeLimit=<seconds>] [Progress=1]
//                [OnlyForkInstallDependent=1 HostLang=.. HostVersion=.. HostHwnd=..]
//
// Progress=1 prints "progress <percent>" on standard output whenever the
// download percent (0 to 70) changes. SIGTERM, SIGINT and SIGHUP stop the
// run (an installer that runs is stopped too) and it ends as stopped.
// Exit codes: 0 success, 1 a download's retries were used up, 2 an
// installer's (or an installer was stopped), 3 stopped, 255 start-up failed.
// Its resources are qiv's; the fork instance it starts is itself.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/env_probes.h"
#include "app/headless_setup.h"
#include "app/qiv_mgr.h"
#include "app/start_up.h"
#include "app/stop_signals.h"
#include "support/simple_log.h"

int main(int argc, char** argv) {
  StartUp start;
  if (int rc = RunStartUp(argc, argv, &start); rc != 0) return rc;
  CommandLineArgs& args = start.args;

  HeadlessOptions options;
  options.install_path = args[L"InstallPath"];
  const std::wstring& agree = args[L"AgreeExtInstall"];
  if (!agree.empty()) options.agree_ext_install = agree == L"1";
  options.start_product = args[L"StartProduct"] == L"1";
  options.open_pages = args[L"OpenPages"] == L"1";
  options.installer_time_limit_ms =
      static_cast<uint32_t>(env_probes::ParseDecimal(args[L"InstallerTimeLimit"]).value_or(0)) * 1000;
  if (args[L"Progress"] == L"1") {
    options.on_progress = [](int percent) {
      std::printf("progress %d\n", percent);
      std::fflush(stdout);
    };
  }

  HeadlessSetup setup(QivMgr::Get(), start.lang, options);
  SetStopSignalAction([&setup] { setup.Stop(); });
  SetupOutcome outcome = setup.Run();
  SetStopSignalAction(nullptr);
  QLOG("[INFO] %d - exit!");
  switch (outcome) {
    case SetupOutcome::kSucceeded: return 0;
    case SetupOutcome::kDownloadFailed: return 1;
    case SetupOutcome::kInstallFailed: return 2;
    case SetupOutcome::kStopped: return 3;
  }
  return 3;
}
