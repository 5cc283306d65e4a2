// The unattended setup's texts and switches as pure functions: the progress
// line, the last line, the switches read into the run's options, the exit
// codes.
#include "app/unattended.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(UnattendedText, ProgressLine) {
  struct {
    SetupProgressView view;
    // Each case pairs a view with its expected line; as the expected lines show, the second field
    // is the total size, the third the bytes done and the fourth the rate, with a zero rate
    // leaving out the speed and time left.
    const char* line;
  } cases[] = {
      {{0, 0, 0, 0}, "progress 0% 0 B / 0 B"},
      {{35, 30000000, 15000000, 0}, "progress 35% 14.3 MiB / 28.6 MiB"},
      {{35, 30000000, 15000000, 5000000}, "progress 35% 14.3 MiB / 28.6 MiB 4.8 MiB/s 0:03 left"},
      // more bytes than the size (a retry counted twice) never gives a negative time
      {{69, 1000, 2000, 100}, "progress 69% 2.0 KiB / 1000 B 100 B/s 0:00 left"},
      {{70, 30000000, 30000000, 5000000}, "progress 70% installing"},
  };
  // Worked example: 30000000 B / 1048576 is 28.6 MiB, 15000000 B is 14.3 MiB, 5000000 B/s is 4.8
  // MiB/s, and the 15000000 bytes left at that rate take 3 s, shown as 0:03.
  for (const auto& c : cases) EXPECT_EQ(UnattendedLine(c.view), c.line);
}

TEST(UnattendedText, SummaryTellsTheEndAndTheExitCode) {
  EXPECT_EQ(UnattendedSummary(SetupOutcome::kSucceeded, L"Nodewise", L"/opt/Tessarin/Nodewise/", "/tmp/qvQIV.log"),
            "done: Nodewise installed in /opt/Tessarin/Nodewise/ (exit code 0); log: /tmp/qvQIV.log");
  // With a failed download the summary has no log part, and here both the path and the log are
  // empty.
  EXPECT_EQ(UnattendedSummary(SetupOutcome::kDownloadFailed, L"Nodewise", L"", ""),
            "failed: a download of Nodewise's setup did not succeed after its retries (exit code 1)");
  EXPECT_EQ(UnattendedSummary(SetupOutcome::kInstallFailed, L"Nodewise", L"/x/", "l"),
            "failed: Nodewise could not be installed (exit code 2); log: l");
  EXPECT_EQ(UnattendedSummary(SetupOutcome::kStopped, L"Nodewise", L"/x/", "l"),
            "cancelled: Nodewise's setup was stopped (exit code 3); log: l");
}

TEST(UnattendedText, EveryEndHasItsOwnExitCode) {
  std::set<int> codes;
  // The set has exactly five members only if these four outcomes and the not-started code all
  // differ, so a shared exit code makes the comparison below fail.
  for (SetupOutcome o : {SetupOutcome::kSucceeded, SetupOutcome::kDownloadFailed, SetupOutcome::kInstallFailed,
                         SetupOutcome::kStopped}) {
    codes.insert(ExitCodeOf(o));
  }
  codes.insert(static_cast<int>(UnattendedExit::kNotStarted));
  // Since the four outcomes give 0 to 3, the not-started exit must give 255.
  EXPECT_EQ(codes, (std::set<int>{0, 1, 2, 3, 255}));
  for (int code : codes) {
    // The usage text must list each code at the start of a line indented by two spaces and
    // followed by a space, for example "\n  255 ".
    EXPECT_NE(UnattendedUsage("qiv").find("\n  " + std::to_string(code) + " "), std::string::npos) << code;
  }
}

TEST(UnattendedText, Switches) {
  struct {
    std::vector<const char*> argv;
    bool unattended;
  } modes[] = {
      {{"qiv", "Unattended=1"}, true},
      {{"qiv", "InstallPath=/x", "Unattended=1"}, true},
      {{"qiv"}, false},
      {{"qiv", "Unattended=0"}, false},
      {{"qiv", "Unattended"}, false},
      {{"qiv", "unattended=1"}, false},  // names compare case-sensitively
      {{"qiv", "Unattended=1", "Unattended=0"}, false},  // the later one counts
  };
  for (const auto& m : modes) {
    // The last argument is printed on failure because it is what tells these cases apart.
    EXPECT_EQ(WantsUnattended(static_cast<int>(m.argv.size()), m.argv.data()), m.unattended) << m.argv.back();
  }

  CommandLineArgs plain;
  HeadlessOptions defaults = UnattendedOptions(plain);
  EXPECT_EQ(defaults.install_path, L"");
  EXPECT_FALSE(defaults.agree_ext_install.has_value());  // the run configuration's answer
  EXPECT_FALSE(defaults.start_product);
  EXPECT_FALSE(defaults.open_pages);
  EXPECT_EQ(defaults.installer_time_limit_ms, 0u);

  CommandLineArgs given;
  for (const wchar_t* a : {L"InstallPath=/srv/apps/", L"AgreeExtInstall=0", L"StartProduct=1", L"OpenPages=1",
                           L"InstallerTimeLimit=90"}) {
    given.Add(a);
  }
  HeadlessOptions options = UnattendedOptions(given);
  EXPECT_EQ(options.install_path, L"/srv/apps/");
  EXPECT_EQ(options.agree_ext_install, std::optional<bool>(false));
  EXPECT_TRUE(options.start_product);
  EXPECT_TRUE(options.open_pages);
  // The limit is given in seconds and stored in milliseconds: 90 becomes 90000.
  EXPECT_EQ(options.installer_time_limit_ms, 90000u);

  // A limit that is not a number, or too large for milliseconds in 32 bits.
  CommandLineArgs odd;
  odd.Add(L"InstallerTimeLimit=soon");
  // A value that is not a number gives 0, the same as leaving the switch out.
  EXPECT_EQ(UnattendedOptions(odd).installer_time_limit_ms, 0u);
  CommandLineArgs huge;
  huge.Add(L"InstallerTimeLimit=4294967295");
  // 4294967295 seconds cannot fit in 32-bit milliseconds, so the result is the largest whole
  // number of seconds that fits: 4294967 s, which is 4294967000 ms.
  EXPECT_EQ(UnattendedOptions(huge).installer_time_limit_ms, UINT32_MAX / 1000 * 1000);
}

}  // namespace
