// The setup as a program: qiv-headless (the program's start-up, then the
// run without a window) restamped with a product of the tests, in a scratch
// machine, against the test CDN and the test platform server, with real
// installers. The fork instance is a real second process of the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <sstream>

#include "platform/process/process.h"
#include "platform/resources/resources.h"
#include "platform/text/text.h"
#include "tests/app/setup/setup_fixture.h"
#include "tests/common/test_files.h"
#include "tests/common/test_run.h"

namespace fs = std::filesystem;
using qiv::test::Package;
using qiv::test::RecordField;
using RecordedRun = qiv::testing::InstallerRun;

namespace {

Package Pkg(const std::string& file, const std::string& version, int64_t pad = 0) {
  Package p;
  p.file = file;
  p.version = version;
  p.pad = pad;
  return p;
}

using HeadlessProcessTest = qiv::test::ProgramMachine;

// A whole setup: .NET missing, a forced dependent, an optional one whose
// download fails, one for the fork instance (the companion product), and
// the main product whose installer fails once.
TEST_F(HeadlessProcessTest, AWholeSetupWithDotNetDependentsAForkInstanceAndTheProduct) {
  Package net = Pkg("dotnet_setup.exe", ""), lumen = Pkg("lumen_setup.exe", "2.0.0.1"),
          tidy = Pkg("tidy_setup.exe", ""), vtr = Pkg("vantor_setup.exe", "7.0.0.1"),
          main = Pkg("Nodewise_setup.exe", "5.1.0.2", 2 << 20);
  for (Package* p : {&net, &lumen, &tidy, &vtr, &main}) MakePackage(*p);
  const std::string installer = qiv::testing::TestInstallerPath();
  ASSERT_TRUE(installers_->Configure(net.file, "dotnet=4.8.1\n"));
  ASSERT_TRUE(installers_->Configure(lumen.file, "exe=lumen.bin\n"));
  ASSERT_TRUE(installers_->Configure(vtr.file, "exe=vtr.bin\nexe_target=" + installer + "\ncompanion=1\ndir=" +
                                                   (sysroot() / "opt/Quorvane/Vantor").string() + "\n"));
  ASSERT_TRUE(installers_->Configure(main.file, "exit=1,0\nexe=Nodewise.bin\nexe_target=" + installer + "\n"));
  ASSERT_TRUE(installers_->Configure("Nodewise.bin", "role=product\n"));
  ASSERT_TRUE(installers_->Configure("vtr.bin", "role=product\n"));

  qiv::test::ProductSpec spec;
  spec.server_host = platform_.Root();
  spec.main_url = PackageUrl("not_this_one.exe");
  spec.dotnet_minver = "4.7";
  spec.dotnet_url = PackageUrl(net.file);
  spec.install_arg = "/TYPE=full";
  spec.dependents = {qiv::test::Dep(501, "Lumen", "lumen.bin", PackageUrl(lumen.file)),
                     // an address nothing is downloaded from: its download fails at once
                     qiv::test::Dep(502, "Tidy", "tidy.bin", "ftp://127.0.0.2/pkg/" + tidy.file, "false"),
                     qiv::test::Dep(10819, "Vantor", "vtr.bin", PackageUrl(vtr.file), "true", "1")};
  platform_.SetRuntimeXml(qiv::testing::RuntimeXml(
      "<version>5.1.0.2</version><download_url>" + PackageUrl(main.file) + "</download_url><md5>" + main.md5 +
          "</md5>",
      {"<ProductID>501</ProductID><ProductName>Lumen</ProductName><ProductExe>lumen.bin</ProductExe><Url_Down>" +
       PackageUrl(lumen.file) + "</Url_Down><md5>" + lumen.md5 + "</md5>"}));
  std::string program = Program(QIV_HEADLESS_BINARY, spec);

  qiv::test::RunResult r = qiv::test::RunProgram({program, "StartProduct=1", "Progress=1"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // Progress lines with the download percent, up to 70.
  int most = -1;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_EQ(line.rfind("progress ", 0), 0u) << line;
    int percent = std::stoi(line.substr(9));
    EXPECT_LE(percent, 70);
    most = std::max(most, percent);
  }
  EXPECT_GT(most, 30) << r.out;
  // The normal instance's record, then the fork instance's: one per bound product.
  ASSERT_TRUE(platform_.WaitForTrackRecords(4)) << platform_.TrackRecords().size();

  // What each installer received, in order.
  const std::string tmp = temp().string() + "/";
  const std::string opt = (sysroot() / "opt").string() + "/";
  std::vector<RecordedRun> installs;
  for (RecordedRun& i : installers_->Installs()) {
    if (i.name != vtr.file) installs.push_back(std::move(i));  // the fork instance's, below
  }
  std::vector<std::string> order;
  for (const RecordedRun& i : installs) order.push_back(i.name + "#" + std::to_string(i.run));
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
            (std::vector<std::string>{net.file + "#0", lumen.file + "#0", main.file + "#0", main.file + "#1"}));
  EXPECT_EQ(installs[0].fields, (std::vector<std::string>{"/VERYSILENT", "/NOPAGE"}));
  EXPECT_EQ(installs[1].fields, (std::vector<std::string>{"/VERYSILENT", "/NOPAGE", "/LANG=ENG",
                                                          "/LOG=" + tmp + "QIV-Lumen.log", "/QIVWIN=0"}));
  const std::vector<std::string> main_args = {
      "/VERYSILENT", "/NOPAGE", "/LANG=ENG", "/LOG=" + tmp + "QIV-Nodewise.log", "/installpath:",
      opt + "Tessarin/Nodewise/", "/DIR=" + opt + "Tessarin/Nodewise/", "/QIVWIN=0",
      "/TOKEN_PRODUCTINSTALL_ARG=/TYPE=full"};
  EXPECT_EQ(installs[2].fields, main_args);
  EXPECT_EQ(installs[3].fields, main_args);
  EXPECT_TRUE(Runs("install", tidy.file).empty());  // its download failed: optional, never installed

  // The fork instance installed the companion product with its host information.
  std::vector<RecordedRun> companion = Runs("install", vtr.file);
  ASSERT_EQ(companion.size(), 1u);
  EXPECT_TRUE(companion[0].Has("/NOTRUN"));
  EXPECT_EQ(companion[0].Value("/HOSTINFOPATH=").rfind(tmp + "qiv_fork_vtr_", 0), 0u);
  std::vector<RecordedRun> hostinfo = Runs("hostinfo", vtr.file);
  ASSERT_EQ(hostinfo.size(), 1u);
  EXPECT_EQ(hostinfo[0].fields[0], "{\"product_id\":\"4711\",\"prodcutver\":\"5.1.0.2\",\"qivversion\":\"3.0.3.0\","
                                   "\"selectlang\":\"English\"}");

  // On disk: the product and the dependent installed, the run configuration gone.
  EXPECT_TRUE(fs::exists(opt + "Tessarin/Nodewise/Nodewise.bin"));
  EXPECT_FALSE(fs::exists(sysroot() / "var/lib/Tessarin/QIV_DOWNTASK_4711.xml"));
  // Started for the user: the product by the normal instance, the companion by the fork instance.
  ASSERT_EQ(Runs("started", "Nodewise.bin").size(), 1u);
  EXPECT_EQ(Runs("started", "Nodewise.bin")[0].fields[0], opt + "Tessarin/Nodewise");
  ASSERT_TRUE(qiv::test::WaitUntil([&] { return Runs("started", "vtr.bin").size() == 1; }));
  EXPECT_EQ(Runs("started", "vtr.bin")[0].fields[1], "-startmodel:floatmode");

  // The records the platform server received.
  std::string record = Record("4711");
  EXPECT_EQ(RecordField(record, "downstate"), "1000");
  EXPECT_EQ(RecordField(record, "installstate"), "2000");
  EXPECT_EQ(RecordField(record, "closetype"), "0");
  EXPECT_EQ(RecordField(record, "dotnetver"), "4.7");
  EXPECT_EQ(RecordField(record, "dotnetinstallstate"), "3");
  EXPECT_EQ(RecordField(record, "prodcutver"), "5.1.0.2");
  EXPECT_EQ(RecordField(record, "prodstartcode"), "42");
  EXPECT_EQ(RecordField(record, "token"), "/TYPE=full");
  EXPECT_EQ(RecordField(record, "bindtasks"), "501,1;502,0;10819,1");
  EXPECT_EQ(RecordField(record, "binddownfail"), "501,0;502,5;10819,0");  // the optional one's download code
  EXPECT_NE(RecordField(record, "remark1").find("{\"retry\":1}"), std::string::npos);
  EXPECT_NE(RecordField(record, "serverxmlmd5"), "");
  std::string fork = Record("10819");
  ASSERT_NE(fork, "") << platform_.TrackRecords().size();
  EXPECT_EQ(RecordField(fork, "isjoinexp"), "1");
  EXPECT_EQ(RecordField(fork, "closetype"), "0");
  EXPECT_EQ(RecordField(fork, "installstate"), "2000");
}

// A crash during the run, on a download thread: the crash handler fills the
// stage fields and sends the record (closetype 5, the crash fields) before
// the process dies.
TEST_F(HeadlessProcessTest, ACrashDuringTheRunSendsTheRecord) {
  Package main = Pkg("Nodewise_setup.exe", "5.1.0.2", 8 << 20);
  MakePackage(main);
  qiv::testing::CdnRule slow;
  slow.rate = 2 << 20;
  ASSERT_TRUE(cdn_.SetRule("*", "/pkg/" + main.file, slow));
  qiv::test::ProductSpec spec;
  spec.server_host = platform_.Root();
  spec.main_url = PackageUrl(main.file);
  platform_.SetRuntimeXml(qiv::testing::RuntimeXml("<version>5.1.0.2</version>"));
  std::string victim = Program(QIV_SETUP_CRASH_VICTIM, spec);

  qiv::test::RunResult r = qiv::test::RunProgram({victim});
  EXPECT_EQ(r.code, 128 + SIGSEGV) << r.err;
  ASSERT_TRUE(platform_.WaitForTrackRecords(1));
  std::string record = Record("4711");
  EXPECT_EQ(RecordField(record, "crash"), "1");
  EXPECT_EQ(RecordField(record, "crashcode"), "3221225477");  // 0xC0000005
  EXPECT_EQ(RecordField(record, "closetype"), "5");
  EXPECT_EQ(RecordField(record, "downstate"), "1016");  // downloading, crashed
  EXPECT_NE(RecordField(record, "crashfilename"), "-");
  EXPECT_NE(RecordField(record, "packagesize"), "0");
  // The copy in the temporary folder, and the dump beside the program.
  bool saved = false;
  for (const auto& e : fs::directory_iterator(temp())) saved |= e.path().filename().string().rfind("QIV_4711_T", 0) == 0;
  EXPECT_TRUE(saved);
  EXPECT_TRUE(fs::exists(victim + ".dmp"));
  // The partial download stays for the next run.
  EXPECT_TRUE(fs::exists(sysroot() / "var/lib/Tessarin" / (main.file + ".~P2S")));
}

}  // namespace
