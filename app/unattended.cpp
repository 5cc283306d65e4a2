/*
 * Runs the unattended program. It parses the switches, runs start-up and builds HeadlessOptions.
 * It then runs HeadlessSetup while a stop-signal action can cancel it, and maps the outcome to an
 * exit code and a summary line. ProgressPrinter takes the engine's byte callbacks and draws one
 * line, redrawn in place on a terminal. The stop action is cleared before the HeadlessSetup it
 * captures is destroyed.
 */
#include "app/unattended.h"

#include <unistd.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/env_probes.h"
#include "app/qiv_mgr.h"
#include "app/start_up.h"
#include "app/stop_signals.h"
#include "platform/text/text.h"
#include "support/simple_log.h"
#include "support/text_units.h"

namespace {

using Clock = std::chrono::steady_clock;

// Prints the progress line: redrawn in place on a terminal (cut to its
// width), plain lines otherwise, one whenever the percent or the stage
// changes. Called from the engine's threads.
class ProgressPrinter {
 public:
  // Whether output is a terminal is decided once here and not checked again.
  ProgressPrinter() : tty_(::isatty(STDOUT_FILENO) == 1), start_(Clock::now()) {}

  // Milliseconds since the printer was made feed the rate meter on every call, even when nothing
  // is drawn.
  void Update(int percent, int64_t size, int64_t downloaded) {
    std::lock_guard<std::mutex> lock(lock_);
    uint64_t now_ms =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
    rate_.Add(now_ms, downloaded);
    SetupProgressView view{percent, size, downloaded, rate_.Rate()};
    if (tty_) {
      // A terminal redraw within 200 ms with the same percent is skipped. The first draw always
      // goes, since drawn_ starts empty.
      if (now_ms - drawn_ms_ < 200 && percent == percent_ && !drawn_.empty()) return;
      std::string line = UnattendedLine(view);
      size_t columns = Columns();
      // Cut to one less than the width, so the cursor never wraps: 80 columns allow 79 characters.
      if (line.size() >= columns) line.resize(columns - 1);
      if (line == drawn_) return;
      // "\r" returns to the line's start and "\x1b[K" erases what a longer earlier line left
      // behind.
      std::printf("\r%s\x1b[K", line.c_str());
      std::fflush(stdout);
      drawn_ = line;
      drawn_ms_ = now_ms;
    } else {
      if (percent == percent_) return;
      std::printf("%s\n", UnattendedLine(view).c_str());
      std::fflush(stdout);
    }
    // percent_ starts at -1, so the first call always prints.
    percent_ = percent;
  }

  // Takes the line off a terminal before anything else is printed.
  void Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    if (!tty_ || drawn_.empty()) return;
    std::printf("\r\x1b[K");
    std::fflush(stdout);
    drawn_.clear();
  }

 private:
  static size_t Columns() {
    struct winsize size {};
    // Width 80 when the ioctl fails, as off a terminal, or reports 0 or 1. This keeps columns - 1
    // at 1 or more.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
    return 80;
  }

  std::mutex lock_;
  const bool tty_;
  const Clock::time_point start_;
  RateMeter rate_;
  int percent_ = -1;
  std::string drawn_;
  uint64_t drawn_ms_ = 0;
};

bool HasSwitch(CommandLineArgs& args, const wchar_t* name) { return args.values().count(name) != 0; }

}  // namespace

// The trailing return covers a value outside the listed outcomes, which counts as cancelled.
int ExitCodeOf(SetupOutcome outcome) {
  switch (outcome) {
    case SetupOutcome::kSucceeded: return static_cast<int>(UnattendedExit::kSucceeded);
    case SetupOutcome::kDownloadFailed: return static_cast<int>(UnattendedExit::kDownloadFailed);
    case SetupOutcome::kInstallFailed: return static_cast<int>(UnattendedExit::kInstallFailed);
    case SetupOutcome::kStopped: return static_cast<int>(UnattendedExit::kCancelled);
  }
  return static_cast<int>(UnattendedExit::kCancelled);
}

bool WantsUnattended(int argc, const char* const* argv) {
  CommandLineArgs args;
  args.ParseArgv(argc, argv);
  // Only the exact value "1" selects the unattended run.
  return args[L"Unattended"] == L"1";
}

HeadlessOptions UnattendedOptions(CommandLineArgs& args) {
  HeadlessOptions options;
  options.install_path = args[L"InstallPath"];
  const std::wstring& agree = args[L"AgreeExtInstall"];
  // An absent switch keeps the options' default; "1" gives true and any other value false.
  if (!agree.empty()) options.agree_ext_install = agree == L"1";
  options.start_product = args[L"StartProduct"] == L"1";
  options.open_pages = args[L"OpenPages"] == L"1";
  uint64_t seconds = env_probes::ParseDecimal(args[L"InstallerTimeLimit"]).value_or(0);
  // Non-numeric text gives 0. Seconds are capped at UINT32_MAX / 1000 = 4294967 so the product
  // fits in 32 bits: 600 gives 600000 ms.
  options.installer_time_limit_ms = static_cast<uint32_t>(std::min<uint64_t>(seconds, UINT32_MAX / 1000) * 1000);
  return options;
}

std::string UnattendedLine(const SetupProgressView& view) {
  std::string line = "progress " + std::to_string(view.percent) + "%";
  // From 70% the download figures are dropped.
  if (view.percent >= 70) return line + " installing";
  line += " " + FormatBytes(view.downloaded) + " / " + FormatBytes(view.size);
  if (view.rate > 0) {
    // ETA is the remaining bytes over the rate, with the remainder floored at 0. Example: 30 MiB
    // size, 12 MiB in, 6 MiB/s gives 3 seconds.
    line += " " + FormatRate(view.rate) + " " +
            FormatEta(static_cast<double>(std::max<int64_t>(view.size - view.downloaded, 0)) / view.rate) + " left";
  }
  return line;
}

std::string UnattendedSummary(SetupOutcome outcome, const std::wstring& product_name,
                              const std::wstring& install_path, const std::string& log_path) {
  std::string product = platform::WideToUtf8String(product_name);
  std::string text;
  switch (outcome) {
    case SetupOutcome::kSucceeded:
      text = "done: " + product + " installed";
      if (!install_path.empty()) text += " in " + platform::WideToUtf8String(install_path);
      break;
    case SetupOutcome::kDownloadFailed:
      text = "failed: a download of " + product + "'s setup did not succeed after its retries";
      break;
    case SetupOutcome::kInstallFailed:
      text = "failed: " + product + " could not be installed";
      break;
    case SetupOutcome::kStopped:
      text = "cancelled: " + product + "'s setup was stopped";
      break;
  }
  text += " (exit code " + std::to_string(ExitCodeOf(outcome)) + ")";
  // The install folder and the log path are each left out when empty.
  if (!log_path.empty()) text += "; log: " + log_path;
  return text;
}

std::string UnattendedUsage(const std::string& program) {
  return "usage: " + program +
         " Unattended=1 [InstallPath=<folder>] [AgreeExtInstall=0|1] [StartProduct=1] [OpenPages=1]\n"
         "           [InstallerTimeLimit=<seconds>] [Progress=0]\n"
         "Runs the whole setup without a window and answers every question with its safe default.\n"
         "Prints one progress line on standard output (Progress=0: none) and a last line with the result.\n"
         "Exit codes:\n"
         "  0    installed\n"
         "  1    a download failed after its retries\n"
         "  2    an installer failed after its retries (or was stopped), or the install folder is relative,\n"
         "       holds a double quote or cannot be made\n"
         "  3    cancelled by SIGINT, SIGTERM or SIGHUP\n"
         "  255  not started: not run as root, damaged product data, another setup of the product runs\n";
}

int RunUnattended(int argc, char** argv, const UnattendedStyle& style) {
  {
    CommandLineArgs args;
    args.ParseArgv(argc, argv);
    // Handled before start-up with a parse of its own, so help needs no root and returns 0.
    if (HasSwitch(args, L"--help") || HasSwitch(args, L"-h")) {
      std::fputs(UnattendedUsage(argc > 0 && argv[0] ? argv[0] : "qiv").c_str(), stdout);
      return 0;
    }
  }
  StartUp start;
  // A nonzero start-up code is returned unchanged.
  if (int rc = RunStartUp(argc, argv, &start); rc != 0) {
    if (style.summary) std::fprintf(stderr, "not started (exit code 255); log: %s\n",
                                    ProgramLog() ? ProgramLog()->path().c_str() : "-");
    return rc;
  }
  CommandLineArgs& args = start.args;
  QivMgr& mgr = QivMgr::Get();
  QLOG("[INFO] %d - unattended setup.");
  // The fork instance runs unattended too; it prints nothing of its own.
  mgr.fork_switches = L"Unattended=1";
  // The fork instance is quiet, printing neither progress nor a summary.
  const bool quiet = start.fork;

  HeadlessOptions options = UnattendedOptions(args);
  const std::wstring& progress = args[L"Progress"];
  // With progress_by_default, only Progress=0 turns the line off; otherwise only Progress=1 turns
  // it on.
  bool show_progress = !quiet && (style.progress_by_default ? progress != L"0" : progress == L"1");
  ProgressPrinter printer;
  if (show_progress) {
    options.on_bytes = [&printer](int percent, int64_t size, int64_t downloaded) {
      printer.Update(percent, size, downloaded);
    };
  }

  // The flag is set on the signal thread and read here after the run.
  std::atomic<bool> cancelled{false};
  SetupOutcome outcome;
  {
    HeadlessSetup setup(mgr, start.lang, options);
    // SetStopSignalAction waits for a running action, so after the reset below none can still
    // reach `setup` when the block destroys it.
    SetStopSignalAction([&setup, &cancelled] {
      cancelled = true;
      setup.Stop();
    });
    outcome = setup.Run();
    SetStopSignalAction(nullptr);
  }
  // A run that stopped without a stop signal refused or could not make its install folder.
  if (outcome == SetupOutcome::kStopped && !cancelled) outcome = SetupOutcome::kInstallFailed;
  QLOG("[INFO] %d - unattended setup end, exit code=[%d].", ExitCodeOf(outcome));
  // Clears the progress line so the summary starts on a clean line.
  printer.Clear();
  if (style.summary && !quiet) {
    std::string line = UnattendedSummary(outcome, mgr.product.ProductName, mgr.run_config.InstallPath,
                                         ProgramLog() ? ProgramLog()->path() : std::string());
    // Success goes to standard output, every other outcome to standard error.
    std::fprintf(outcome == SetupOutcome::kSucceeded ? stdout : stderr, "%s\n", line.c_str());
    std::fflush(stdout);
  }
  QLOG("[INFO] %d - exit!");
  return ExitCodeOf(outcome);
}
