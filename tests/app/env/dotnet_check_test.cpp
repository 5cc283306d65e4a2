/*
 * Checks how the framework check decides a required version. HasDotNetVersion is driven by NDP
 * registry entries written into the scratch machine's 32-bit view. IsDotNetReady is called both
 * in-process and, through the Checker fixture, in stamped env_probe copies that carry a checker
 * program and its config. Those copies report 10 for ready and 11 for not ready, so the tests can
 * combine registry answers, checker exit codes, time limits and an unwritable config folder. The
 * same stamped copies also exercise probes that read their own program file: browser version, file
 * version and the desktop launcher.
 */
#include "app/dotnet_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "checker_fixture.h"
#include "platform/text/text.h"
#include "scratch_machine.h"

namespace fs = std::filesystem;
using platform::Hive;
using platform::View;

namespace {

// Ends in a backslash so sub-key names such as v4\Full can be appended directly.
const std::wstring kNdp = L"Software\\Microsoft\\NET Framework Setup\\NDP\\";

// Adds helpers that write or wipe NDP entries; like every ScratchMachine test it only touches the
// scratch hives.
class DotNet : public ScratchMachine {
 public:
  // One NDP entry in the 32-bit view: Install (a DWORD unless `install_text`)
  // and Version.
  void Ndp(const std::wstring& sub, uint32_t install, const wchar_t* version, bool install_text = false,
           View view = View::Wow64_32) {
    // Key creates the sub-key and any missing parents, so a case can name a nested entry such as
    // v4\Full directly.
    platform::RegKey k = Key(Hive::LocalMachine, kNdp + sub, view);
    // Storing Install as text lets a case check that only a DWORD Install counts.
    if (install_text)
      k.SetString(L"Install", std::to_wstring(install));
    else
      k.SetDword(L"Install", install);
    // A null version leaves the Version value out altogether.
    if (version) k.SetString(L"Version", version);
  }
  // Wipes the whole NDP tree in both views so each table case starts from no entries at all.
  void ClearNdp() {
    platform::RegKey::DeleteKey(Hive::LocalMachine, kNdp, View::Wow64_32);
    platform::RegKey::DeleteKey(Hive::LocalMachine, kNdp, View::Wow64_64);
  }
};

// Each case builds one machine and then asks several requirements. Installed 4.8.04084 must meet
// 4.8.1 (third part 4084 against 1) but fail 4.9 at the second part. A 4.x entry does not cover
// 3.5 or 2.0, while a v3.5 entry does cover 3.0 and 2.0.
TEST_F(DotNet, VersionTable) {
  struct Case {
    const char* machine;
    std::function<void(DotNet&)> setup;
    std::vector<std::pair<const wchar_t*, bool>> answers;
  };
  const Case cases[] = {
      {"nothing installed", [](DotNet&) {}, {{L"2.0", false}, {L"4.0", false}}},
      {"4.8 only",
       [](DotNet& t) { t.Ndp(L"v4\\Full", 1, L"4.8.04084"); },
       {{L"4.7", true}, {L"4.8", true}, {L"4.8.1", true}, {L"4", true}, {L"4.9", false}, {L"3.5", false},
        {L"2.0", false}, {L"5.0", false}, {L"1.1", false}, {L"", false}, {L"x.y", false}}},
      {"4.6 only", [](DotNet& t) { t.Ndp(L"v4\\Full", 1, L"4.6.01055"); }, {{L"4.7", false}, {L"4.6", true}}},
      {"3.5",
       [](DotNet& t) { t.Ndp(L"v3.5", 1, L"3.5.30729.4926"); },
       {{L"3.5", true}, {L"3.0", true}, {L"2.0", true}, {L"3.6", false}, {L"4.0", false}}},
      {"2.0", [](DotNet& t) { t.Ndp(L"v2.0.50727", 1, L"2.0.50727.4927"); }, {{L"2.0", true}, {L"3.0", false}}},
      {"not installed or wrong type",
       [](DotNet& t) {
         // Install 0 means not installed, even with a Version present.
         t.Ndp(L"v3.5", 0, L"3.5.1");
         // Install stored as the text 1 must not count.
         t.Ndp(L"v2.0.50727", 1, L"2.0.1", true);
       },
       {{L"2.0", false}, {L"3.5", false}}},
      {"v4 without Full; v4.0 key with Full",
       [](DotNet& t) {
         // A v4 key with Install but no Full sub-key is not enough; the v4.0\Full entry alone
         // supplies 4.5.1.
         Key(Hive::LocalMachine, kNdp + L"v4", View::Wow64_32).SetDword(L"Install", 1);
         t.Ndp(L"v4.0\\Full", 1, L"4.5.1");
       },
       {{L"4.5", true}, {L"4.6", false}}},
      {"other keys ignored",
       [](DotNet& t) {
         // Names such as CDF, v40 and a bare v are ignored, even with a high Version.
         t.Ndp(L"CDF", 1, L"4.9");
         t.Ndp(L"v40", 1, L"4.9");
         t.Ndp(L"v", 1, L"4.9");
       },
       {{L"4.0", false}}},
      {"installed minor from Version", [](DotNet& t) { t.Ndp(L"v3.0", 1, nullptr); }, {{L"3.0", true}, {L"3.5", false}}},
      {"64-bit view not seen", [](DotNet& t) { t.Ndp(L"v4\\Full", 1, L"4.8", false, View::Wow64_64); },
       {{L"4.0", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    // Clears before each case so entries from the previous machine cannot change the answers;
    // SCOPED_TRACE names the failing machine.
    ClearNdp();
    c.setup(*this);
    for (const auto& [required, expected] : c.answers) {
      EXPECT_EQ(HasDotNetVersion(required), expected) << platform::WideToUtf8String(required);
    }
  }
  // Reading the NDP keys creates nothing.
  ClearNdp();
  // Asking once more after the wipe must not create the NDP key as a side effect of reading.
  EXPECT_FALSE(HasDotNetVersion(L"4.0"));
  EXPECT_FALSE(KeyExists(Hive::LocalMachine, kNdp, View::Wow64_32));
}

// The test binary carries no checker resources, so the registry alone decides; an empty
// requirement is met with no entries at all.
TEST_F(DotNet, ReadyWithoutChecker) {
  const std::wstring folder = platform::Utf8ToWideString(root_.string() + "/");
  EXPECT_TRUE(IsDotNetReady(L"", folder));
  EXPECT_FALSE(IsDotNetReady(L"4.7", folder));
  Ndp(L"v4\\Full", 1, L"4.8.1");
  EXPECT_TRUE(IsDotNetReady(L"4.7", folder));
  // "2.0" without the checker resources in this program: the registry stands.
  EXPECT_FALSE(IsDotNetReady(L"2.0", folder));
  Ndp(L"v2.0.50727", 1, L"2.0.50727");
  EXPECT_TRUE(IsDotNetReady(L"2.0", folder));
  // No checker file is unpacked into the folder when there is nothing to run.
  EXPECT_FALSE(fs::exists(root_ / "NFWCHK.exe"));
}

// The first call has no registry entry at all, so a 10 can only come from the good checker, and
// each run must leave the config folder empty.
TEST_F(Checker, DecidesARequirementOf2_0) {
  // The registry says yes, the checker no: the checker wins; and the other way.
  const std::string good = CheckerProbe(kGoodChecker);
  const std::string failing = CheckerProbe(kFailingChecker);
  EXPECT_EQ(Ready(good, "2.0", "default"), 10);
  ExpectConfigFolderClean();
  // Now the registry says 2.0 is installed, yet the failing checker turns the answer into 11.
  Key(Hive::LocalMachine, L"Software\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727", View::Wow64_32)
      .SetDword(L"Install", 1);
  EXPECT_EQ(Ready(failing, "2.0", "default"), 11);
  ExpectConfigFolderClean();
  // Other requirements never run it.
  EXPECT_EQ(Ready(good, "3.0", "default"), 11);
  EXPECT_EQ(Ready(failing, "2.0.50727", "default"), 10);
  // Without both resources the registry answer stands.
  const std::string exe_only = StampedProbe({"EXE:105:" + WriteFile("c2", kFailingChecker)});
  EXPECT_EQ(Ready(exe_only, "2.0", "default"), 10);
  ExpectConfigFolderClean();
}

// With a 1000 ms limit the hanging checker is cut off well before its 60-second sleep; the real
// default limit is timed in the slow test.
TEST_F(Checker, AHangingCheckerIsKilledAndCountsAsFailed) {
  EXPECT_LT(CheckWithHangingChecker("1000"), std::chrono::seconds(10));
}

TEST_F(Checker, UnwritableConfigFolderCountsAsFailed) {
  Key(Hive::LocalMachine, L"Software\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727", View::Wow64_32)
      .SetDword(L"Install", 1);
  const std::string good = CheckerProbe(kGoodChecker);
  // This folder does not exist, so the config cannot be written. That counts as failed even though
  // both the registry and the good checker would say yes.
  folder_ = (root_ / "missing/folder").string() + "/";
  EXPECT_EQ(Ready(good, "2.0", "default"), 11);
}

// The old flag takes the older-system path, where the checker runs only once the policy key for
// v2.0.50727 exists and the framework key holds an InstallRoot.
TEST_F(Checker, OldSystemsRunItOnlyWithNet20Registered) {
  const std::string good = CheckerProbe(kGoodChecker);
  const std::wstring nf = L"SOFTWARE\\Microsoft\\.NETFramework\\";
  // Not registered: not run, false.
  EXPECT_EQ(Ready(good, "2.0", "default", true), 11);
  Key(Hive::LocalMachine, nf + L"policy\\v2.0.50727");
  EXPECT_EQ(Ready(good, "2.0", "default", true), 11);  // no InstallRoot yet
  // Once InstallRoot is set the good checker runs, and its yes gives 10.
  Key(Hive::LocalMachine, nf).SetString(L"InstallRoot", L"/opt/dotnet/");
  EXPECT_EQ(Ready(good, "2.0", "default", true), 10);
  ExpectConfigFolderClean();
  // "NoGuiFromShim" is set for the run only when it was off, and removed again.
  platform::RegKey k = Key(Hive::LocalMachine, nf);
  // The value is absent after the run, so nothing set for the run stayed behind.
  EXPECT_FALSE(k.GetType(L"NoGuiFromShim").has_value());
  k.SetDword(L"NoGuiFromShim", 1);
  EXPECT_EQ(Ready(good, "2.0", "default", true), 10);
  // A value already set to 1 before the run is left as it was.
  EXPECT_EQ(k.GetDword(L"NoGuiFromShim"), std::optional<uint32_t>(1));
  // On the old path a failing checker still gives 11.
  EXPECT_EQ(Ready(CheckerProbe(kFailingChecker), "2.0", "default", true), 11);
}

// Uses the real checker, which the test expects to exit 0 when every library listed in its config
// loads, 1 when one does not, and 2 when the config is missing or malformed.
TEST_F(Checker, TheRealCheckerLoadsTheListedLibraries) {
  const std::string ok_config = WriteFile(
      "ok.config",
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- runtime -->\n<configuration><libraries>"
      "<library name=\"libm.so.6\"/><library name=\"libz.so.1\"/></libraries></configuration>\n");
  const std::string bad_config = WriteFile(
      "bad.config",
      "<configuration><libraries><library name=\"libm.so.6\"/>"
      "<library name=\"libqiv-not-there.so.9\"/></libraries></configuration>\n");
  const std::string ok = StampedProbe({std::string("EXE:105:") + NFWCHK, "XML:109:" + ok_config});
  const std::string bad = StampedProbe({std::string("EXE:105:") + NFWCHK, "XML:109:" + bad_config});
  EXPECT_EQ(Ready(ok, "2.0", "default"), 10);
  // One library that cannot be found is enough to make the whole check fail.
  EXPECT_EQ(Ready(bad, "2.0", "default"), 11);
  ExpectConfigFolderClean();

  // Run directly: its own exit codes, and the shipped configuration loads on
  // a machine that has the product's runtime.
  auto run = [](const std::vector<std::string>& argv) { return qiv::test::RunProgram(argv).code; };
  EXPECT_EQ(run({NFWCHK, ok_config}), 0);
  EXPECT_EQ(run({NFWCHK, bad_config}), 1);
  EXPECT_EQ(run({NFWCHK, (root_ / "none.config").string()}), 2);
  EXPECT_EQ(run({NFWCHK, WriteFile("broken.config", "<configuration><libraries>")}), 2);
  // NFWCHK_CONFIG is the shipped configuration, which must load on the test machine.
  EXPECT_EQ(run({NFWCHK, NFWCHK_CONFIG}), 0);

  // The build's stamping puts the shipped checker and configuration in.
  EXPECT_EQ(Ready(ENV_PROBE_SHIPPED, "2.0", "default"), 10);
  ExpectConfigFolderClean();
}

// Probes that need their own program file: run in copies of env_probe.
using StampedCopy = Checker;

// The first line of a program's standard output; the program must succeed.
std::string Output(const std::vector<std::string>& argv) {
  qiv::test::RunResult r = qiv::test::RunProgram(argv);
  EXPECT_EQ(r.code, 0) << r.err;
  // With no newline, find returns npos and substr keeps the whole output.
  return r.out.substr(0, r.out.find('\n'));
}

// With no registry value and no engine named, the probe prints a dash. Naming a library makes it
// report that library's version, until a 32-bit registry Version takes precedence.
TEST_F(StampedCopy, BrowserVersionFallsBackToTheLoadedEngine) {
  const std::string probe = StampedProbe({});
  EXPECT_EQ(Output({probe, "browser"}), "-");  // no engine loaded, none is loaded for it
  const std::string engine = Output({probe, "browser", "libwebkit2gtk-4.1.so.0"});
  unsigned a = 0, b = 0, c = 0;
  int used = 0;
  // %n records how many characters were consumed, so the next check proves the version is exactly
  // three numbers with nothing after them.
  EXPECT_EQ(std::sscanf(engine.c_str(), "%u.%u.%u%n", &a, &b, &c, &used), 3) << engine;
  EXPECT_EQ(static_cast<size_t>(used), engine.size()) << engine;
  EXPECT_GE(a, 2u);
  Key(Hive::LocalMachine, L"Software\\Microsoft\\Internet Explorer", View::Wow64_32).SetString(L"Version", L"11.0");
  EXPECT_EQ(Output({probe, "browser", "libwebkit2gtk-4.1.so.0"}), "11.0");
}

// The version comes from a VERSION resource stamped into the copy; an unstamped copy prints an
// empty line.
TEST_F(StampedCopy, OwnFileVersionAndDesktopLauncher) {
  const std::string probe = StampedProbe({"VERSION:1:" + WriteFile("version.txt", "FileVersion=3.0.3.7\n")});
  EXPECT_EQ(Output({probe, "version"}), "3.0.3.7");
  EXPECT_EQ(Output({StampedProbe({}), "version"}), "");

  // A launcher for a program in a folder with characters the Exec key must
  // escape.
  const fs::path odd = root_ / "a dir $x %y \\z";
  fs::create_directories(odd);
  fs::copy_file(probe, odd / "env_probe");
  fs::create_directories(root_ / "home/Desktop");
  ASSERT_EQ(qiv::test::RunProgram({(odd / "env_probe").string(), "shortcut"}).code, 0);
  const std::string text = qiv::test::ReadAll(root_ / "home/Desktop/env_probe.desktop");
  const std::string r = root_.string();
  // Traced for the folder a dir $x %y \z: in Exec the path is quoted, $ becomes \\$, % becomes %%
  // and the backslash becomes four backslashes, while Path only doubles the backslash.
  EXPECT_NE(text.find("\nExec=\"" + r + "/a dir \\\\$x %%y \\\\\\\\z/env_probe\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nPath=" + r + "/a dir $x %y \\\\z/\n"), std::string::npos) << text;
}

}  // namespace
