// The unattended setup: `qiv Unattended=1 [Name=Value ...]` runs the whole
// setup of the product stamped into the program without a window (the
// window system is never loaded: no message box, no bring-forward, no main
// window), answering every question with its safe default, printing one
// progress line on standard output, and telling how the run ended by its
// exit code. qiv-headless is the same run under a name of its own.
//
// The answers (what the window would have asked):
//   - the product is installed already: install again (the "OK" of the box);
//   - the licence: accepted by starting the unattended run;
//   - the install folder: InstallPath=, else the run configuration's, else
//     the install root; a folder that is relative, holds a double quote or
//     cannot be made ends the run as an install failure (the window's
//     "errmsg_pathnoexist" stops there too);
//   - too little free space for the download folder: the setup itself moves
//     it to the last drive with room; with none, the download fails (code
//     10) and is retried like any failure;
//   - the extra (fork) install: AgreeExtInstall=1 or 0, else the run
//     configuration's answer, else no;
//   - a failed download or installer: the first eight failures are retried
//     silently, the ninth once more ("Retry" in the warning box), the next
//     ends the run ("Cancel" in the web-download box: no browser opens); an
//     optional dependent's installer past the eighth is only recorded;
//   - the finished page: the product is not started (StartProduct=1 starts
//     it) and no page is opened (OpenPages=1 opens them);
//   - a second setup of the same product already running: this one ends at
//     once (exit code 255) instead of bringing the other forward;
//   - SIGINT, SIGTERM, SIGHUP: cancel (downloads stop, a running installer
//     is stopped), the run is reported and the exit code is 3.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/command_line_args.h"
#include "app/headless_setup.h"

// The exit codes of an unattended run.
enum class UnattendedExit : int {
  kSucceeded = 0,       // everything installed
  kDownloadFailed = 1,  // a download's retries were used up
  kInstallFailed = 2,   // an installer's retries were used up or it was stopped, or no install folder
  kCancelled = 3,       // a stop signal
  kNotStarted = 255,    // start-up failed (not root, damaged product data, a signal during
                        // start-up) or another setup of the product runs
};

int ExitCodeOf(SetupOutcome outcome);

// True when the command line holds "Unattended=1".
bool WantsUnattended(int argc, const char* const* argv);

// The run's options from the switches (InstallPath, AgreeExtInstall,
// StartProduct, OpenPages, InstallerTimeLimit); no progress callbacks.
HeadlessOptions UnattendedOptions(CommandLineArgs& args);

// What the progress line shows: the download part of the whole (0 to 70,
// as the window's bar), the bytes of the downloads started, the rate.
struct SetupProgressView {
  int percent = 0;
  int64_t size = 0;
  int64_t downloaded = 0;
  double rate = 0;  // bytes per second; 0 unknown
};
// "progress 45% 12.0 MiB / 28.6 MiB 5.1 MiB/s 0:03 left" while downloading;
// "progress 70% installing" once every byte is in.
std::string UnattendedLine(const SetupProgressView& view);
// The last line: what happened and where the log is.
std::string UnattendedSummary(SetupOutcome outcome, const std::wstring& product_name,
                              const std::wstring& install_path, const std::string& log_path);
// The usage text ("qiv Unattended=1 --help").
std::string UnattendedUsage(const std::string& program);

struct UnattendedStyle {
  bool progress_by_default = true;  // the progress line unless Progress=0 (else only with Progress=1)
  bool summary = true;              // the last line
};

// The whole unattended program: start-up without a desktop, the run, the
// exit code.
int RunUnattended(int argc, char** argv, const UnattendedStyle& style = {});
