#include "app/start_up.h"

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <optional>

#include "app/command_line_args.h"
#include "app/crash_handler.h"
#include "app/env_probes.h"
#include "app/load_local_xml.h"
#include "app/qiv_mgr.h"
#include "app/run_config.h"
#include "app/stop_signals.h"
#include "app/track_record.h"
#include "support/simple_log.h"
#include "platform/process/process.h"
#include "platform/sync/sync.h"
#include "platform/text/text.h"
#include "app/lang_table.h"

int RunStartUp(int argc, char** argv, StartUp* out, const StartUpDesktop& desktop) {
  // Error boxes appear only in normal mode.
  auto ShowError = [&desktop](bool fork, const char* text) {
    if (!fork && desktop.show_error) desktop.show_error(text);
  };
  platform::InitLocale();
  BlockStopSignals();  // before any thread starts

  CommandLineArgs& args = out->args;
  args.ParseArgv(argc, argv);
  const bool fork = args[L"OnlyForkInstallDependent"] == L"1";
  out->fork = fork;

  StartProgramLog(fork ? L"qvForkQIV.log" : L"qvQIV.log");
  QLOG("[INFO] %d - start, fork=[%d].", fork ? 1 : 0);

  InstallCrashHandler();
  // On a crash after the task list exists, the run is still reported.
  InstallCrashTracking();
  // From here on a stop signal ends the start-up at once, wherever it waits.
  StartStopSignalThread();

  if (!platform::IsAdministrator()) {
    QLOG("[ERROR] %d - You must be logged in as administrator when installing this program.");
    ShowError(fork, "You must be logged in as administrator when installing this program.");
    return -1;
  }

  QivMgr& mgr = QivMgr::Get();
  mgr.fork = fork;

  if (!LoadLocalXml(mgr)) {
    QLOG("[ERROR] %d - LoadLocalXml failed!");
    ShowError(fork, "Load product xml error.");
    return -1;
  }

  ReadRunConfig(mgr);

  if (fork) {
    const std::wstring& lang = args[L"HostLang"];
    if (!lang.empty()) {
      QLOG("[INFO] %d - set select lang=[%s].", platform::WideToAnsi(lang).c_str());
      mgr.run_config.SelectLang = lang;
    }
    mgr.host.version = args[L"HostVersion"];
    const std::wstring& hwnd = args[L"HostHwnd"];
    if (!hwnd.empty()) {
      // A decimal number that fits in 32 bits; anything else (the parent
      // never sends it) is ignored.
      if (std::optional<uint32_t> value = env_probes::ParseDecimal(hwnd)) {
        QLOG("[INFO] %d - set host hwnd=[%x].", *value);
        mgr.host.hwnd = *value;
      } else {
        QLOG("[WARN] %d - ignore host hwnd=[%s].", platform::WideToAnsi(hwnd).c_str());
      }
    }
  }

  LangTable& lang = out->lang;
  if (!loadLangXML(lang, mgr.product.ProductBrand)) {
    QLOG("[ERROR] %d - loadLangXML failed!");
    ShowError(fork, "Load lang xml error.");
    return -1;
  }

  // One instance per product and mode. The lock is held until the process
  // ends; the kernel gives it back however the process ends.
  static platform::InstanceLock instance;
  std::string instance_name = platform::WideToUtf8String(mgr.product.ProductName) + "_qiv" + (fork ? "_fork" : "");
  bool lock_error = false;
  if (!instance.TryClaim(instance_name, &lock_error)) {
    if (!lock_error) {
      QLOG("[WARN] %d - Already exist PreInstance.");
      if (!fork && desktop.bring_forward) desktop.bring_forward(mgr.product.ProductName);
      return -1;
    }
    // The lock file cannot be made (no runtime folder, or something that is
    // not a file of ours in its place): carry on unguarded rather than
    // refuse to install. The name itself always makes a valid lock file.
    int err = errno;
    QLOG("[WARN] %d - instance lock [%s] unavailable, err=[%d].",
         platform::InstanceLock::LockFilePath(instance_name).c_str(), err);
  }
  return 0;
}
