// The test installer records every run with its arguments, does what its
// package's settings say, and its packages carry their version resource.
#include "testing/installer/installer_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/resources/resources.h"
#include "platform/text/text.h"
#include "tests/common/test_files.h"
#include "tests/common/test_run.h"

namespace fs = std::filesystem;
using qiv::testing::InstallerFolder;
using qiv::testing::InstallerRun;

namespace {

// Each test gets its own scratch folder. Run starts a package from that folder with the records
// folder's environment entry and QIV_SYSROOT pointing at scratch/sys.
class TestInstaller : public ::testing::Test {
 protected:
  // The records folder must exist before the first run writes into it.
  void SetUp() override { fs::create_directories(scratch_ / "records"); }
  qiv::test::RunResult Run(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {(scratch_ / name).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return qiv::test::RunProgram(argv, {folder_.EnvEntry(), "QIV_SYSROOT=" + (scratch_ / "sys").string()});
  }
  qiv::test::ScratchDir scratch_{"qiv-installer"};
  // Declared after scratch_, so it is built from scratch_'s path only once scratch_ exists,
  // because members are constructed in declaration order.
  InstallerFolder folder_{(scratch_ / "records").string()};
};

TEST_F(TestInstaller, PackagesCarryTheirVersionAndSizeOfTheirOwn) {
  const fs::path a = scratch_ / "a.exe", b = scratch_ / "b.exe";
  ASSERT_TRUE(qiv::testing::MakeInstallerPackage(a.string(), "5.1.2.9", 1000, 1));
  // An empty version string leaves out the version resource, which is why GetFileVersion finds
  // none for b.
  ASSERT_TRUE(qiv::testing::MakeInstallerPackage(b.string(), "", 3000, 2));
  std::optional<platform::VersionInfo> v = platform::GetFileVersion(a.string());
  ASSERT_TRUE(v);
  EXPECT_EQ(platform::FormatVersion(v->file), "5.1.2.9");
  EXPECT_FALSE(platform::GetFileVersion(b.string()));
  // The packaged copy is exactly the padding larger than the bare installer.
  EXPECT_EQ(qiv::test::FileSizeOf(b) - qiv::test::FileSizeOf(qiv::testing::TestInstallerPath()), 3000);
  // The padding does not keep them from running.
  EXPECT_EQ(Run("a.exe", {}).code, 0);
}

TEST_F(TestInstaller, RecordsItsArgumentsAndDoesWhatItsSettingsSay) {
  ASSERT_TRUE(qiv::testing::MakeInstallerPackage((scratch_ / "setup.exe").string(), ""));
  const fs::path dir = scratch_ / "Program Files/Brand/App";
  // The settings list one exit code per run, with the last one repeating, and name a program file
  // to create in the /DIR folder.
  ASSERT_TRUE(folder_.Configure("setup.exe", "exit=1,5,0\nexe=app.bin\n"));
  // The arguments include a path passed as a separate word and a tab inside an argument, to show
  // that fields come back verbatim.
  std::vector<std::string> args = {"/VERYSILENT", "/NOPAGE", "/LANG=ENG", "/LOG=" + (scratch_ / "i.log").string(),
                                   "/installpath:", dir.string(), "/DIR=" + dir.string(), "/QIVWIN=1A2B",
                                   "tab\there"};
  EXPECT_EQ(Run("setup.exe", args).code, 1);
  EXPECT_EQ(Run("setup.exe", args).code, 5);
  EXPECT_EQ(Run("setup.exe", args).code, 0);
  EXPECT_EQ(Run("setup.exe", args).code, 0);  // the last code repeats
  std::vector<InstallerRun> runs = folder_.Installs("setup.exe");
  ASSERT_EQ(runs.size(), 4u);
  // Runs are numbered from 0, so the fourth run is 3.
  EXPECT_EQ(runs[3].run, 3);
  EXPECT_EQ(runs[0].fields, args);
  EXPECT_EQ(runs[0].Value("/DIR="), dir.string());
  EXPECT_TRUE(runs[0].Has("/NOPAGE"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "app.bin").c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits, which must be rwxr-xr-x.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(TestInstaller, HangsWhenToldAndIsRecordedBeforeItDoes) {
  ASSERT_TRUE(qiv::testing::MakeInstallerPackage((scratch_ / "stuck.exe").string(), ""));
  ASSERT_TRUE(folder_.Configure("stuck.exe", "hang=1\n"));
  qiv::test::RunningProgram p({(scratch_ / "stuck.exe").string(), "/VERYSILENT"}, {folder_.EnvEntry()});
  // The record is written before the hang, so waiting for it proves the process has started.
  // SIGKILL then ends it, and Wait reports 128 plus the signal number.
  ASSERT_TRUE(qiv::test::WaitUntil([&] { return folder_.Installs("stuck.exe").size() == 1; }));
  ASSERT_TRUE(p.Signal(SIGKILL));
  EXPECT_EQ(p.Wait(), 128 + SIGKILL);
}

// Behind a gate: recorded at once, its work done only once the file exists.
TEST_F(TestInstaller, WaitsForItsGateFileBeforeItsWork) {
  ASSERT_TRUE(qiv::testing::MakeInstallerPackage((scratch_ / "gated.exe").string(), ""));
  ASSERT_TRUE(folder_.Configure("gated.exe", "exe=gated.bin\nwait_for=" + (scratch_ / "gate").string() + "\n"));
  qiv::test::RunningProgram p({(scratch_ / "gated.exe").string(), "/DIR=" + (scratch_ / "app").string()},
                              {folder_.EnvEntry()});
  ASSERT_TRUE(qiv::test::WaitUntil([&] { return folder_.Installs("gated.exe").size() == 1; }));
  // The run is already recorded but its work waits on the gate, so the program file does not exist
  // yet. Creating the gate lets the installer finish.
  EXPECT_FALSE(fs::exists(scratch_ / "app/gated.bin"));
  ASSERT_TRUE(qiv::test::WriteAll(scratch_ / "gate", ""));
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_TRUE(fs::exists(scratch_ / "app/gated.bin"));
}

TEST_F(TestInstaller, ReadsTheHostInformationFileAndPlaysTheInstalledProduct) {
  ASSERT_TRUE(qiv::testing::MakeInstallerPackage((scratch_ / "vtr.exe").string(), ""));
  // UTF-16LE without byte-order mark, a character beyond the basic plane included.
  std::string utf16 = {'{', 0, 'x', 0, '\x3d', '\xd8', '\x00', '\xde', '}', 0};
  // The file is written without a byte-order mark.
  ASSERT_TRUE(qiv::test::WriteAll(scratch_ / "host.txt", utf16));
  ASSERT_EQ(Run("vtr.exe", {"/HOSTINFOPATH=" + (scratch_ / "host.txt").string()}).code, 0);
  ASSERT_TRUE(qiv::testing::MakeInstallerPackage((scratch_ / "App.bin").string(), ""));
  ASSERT_TRUE(folder_.Configure("App.bin", "role=product\n"));
  ASSERT_EQ(Run("App.bin", {"-x"}).code, 0);
  std::vector<InstallerRun> runs = folder_.Runs();
  // The records are vtr.exe's run, the host information it read, and App.bin, which is run as the
  // product and so recorded as started.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].kind, "hostinfo");
  // The file's UTF-16 content is recorded as UTF-8, with the character outside the basic plane
  // kept whole.
  EXPECT_EQ(runs[1].fields, (std::vector<std::string>{"{x\xF0\x9F\x98\x80}"}));
  EXPECT_EQ(runs[2].kind, "started");
  EXPECT_EQ(runs[2].fields[1], "-x");
}

}  // namespace
