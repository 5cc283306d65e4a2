// Whole setup runs without a window, in this process: the real engine
// against the test CDN, the test platform server, real installers (copies
// of the test installer), and the tracking record the server receives.
// Each failure ends as designed: its log line, a defined result in the
// record, and nothing the user has already is lost.
#include "app/headless_setup.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/process_launch.h"
#include "platform/text/text.h"
#include "report/qiv_analytics.h"
#include "report/track_state.h"
#include "testing/analytics/analytics_server.h"
#include "testing/tls/test_tls.h"
#include "tests/app/setup/setup_fixture.h"
#include "tests/app/startup/log_capture.h"

namespace fs = std::filesystem;
using qiv::test::Package;
using qiv::test::RecordField;
using qiv::testing::PlatformFault;

using qiv::test::Occurrences;

namespace {

std::wstring W(const std::string& s) { return platform::Utf8ToWideString(s); }

Package Pkg(const std::string& file, const std::string& version) {
  Package p;
  p.file = file;
  p.version = version;
  return p;
}

class HeadlessTest : public qiv::test::SetupMachine {
 protected:
  // A product with one forced dependent; the runtime XML names the main
  // package on the CDN with its digest.
  void Prepare(bool with_dependent = true) {
    MakePackage(main_);
    MakePackage(dep_);
    spec_.server_host = platform_.Root();
    spec_.main_url = PackageUrl("local_copy_of_main.exe");  // the server's address wins
    spec_.dependents.clear();
    if (with_dependent) spec_.dependents = {qiv::test::Dep(501, "Lumen", "lumen.bin", PackageUrl(dep_.file))};
    spec_.startup_product = "";
    ASSERT_TRUE(installers_->Configure(main_.file, "exe=Nodewise.bin\n"));
    SetRuntime("");
    mgr_ = std::make_unique<QivMgr>();
    mgr_->server_limits.attempts = 1;
    ASSERT_TRUE(Load(*mgr_, spec_));
    LogCapture::Get().Take();
  }
  void SetRuntime(const std::string& main_url) {
    platform_.SetRuntimeXml(qiv::testing::RuntimeXml(
        "<version>5.1.0.2</version><download_url>" + (main_url.empty() ? PackageUrl(main_.file) : main_url) +
        "</download_url><md5>" + main_.md5 + "</md5>"));
  }
  SetupOutcome Run(HeadlessOptions options = {}) {
    HeadlessSetup setup(*mgr_, lang_, std::move(options));
    return setup.Run();
  }
  // The record the platform server received last.
  std::string Record() {
    EXPECT_TRUE(platform_.WaitForTrackRecords(1));
    std::vector<std::string> r = platform_.TrackRecords();
    return r.empty() ? std::string() : r.back();
  }
  fs::path ConfigFolder() const { return sysroot() / "var/lib/Tessarin"; }
  fs::path RunConfigFile() const { return ConfigFolder() / "QIV_DOWNTASK_4711.xml"; }
  // How often a package was downloaded: the requests for its first range
  // ("bytes=0-<end>", not the two-byte probe).
  int Downloads(const Package& p) {
    int n = 0;
    for (const auto& r : cdn_.Requests()) {
      bool first_range = r.range.rfind("bytes=0-", 0) == 0 && r.range.size() > 8 && r.range != "bytes=0-1";
      n += r.method == "GET" && r.path == "/pkg/" + p.file && first_range;
    }
    return n;
  }

  Package main_ = Pkg("Nodewise_setup.exe", "5.1.0.2");
  Package dep_ = Pkg("lumen_setup.exe", "2.0.0.1");
  qiv::test::ProductSpec spec_;
  std::unique_ptr<QivMgr> mgr_;
  LangTable lang_{1033, 1033};
};

TEST_F(HeadlessTest, AFailingInstallerIsRetriedUntilItSucceeds) {
  Prepare();
  ASSERT_TRUE(installers_->Configure(dep_.file, "exit=1,5,0\nexe=lumen.bin\n"));
  EXPECT_EQ(Run(), SetupOutcome::kSucceeded);

  // The dependent three times (downloaded again each time), then the main product.
  std::vector<qiv::testing::InstallerRun> runs = installers_->Installs();
  std::vector<std::string> order;
  for (const auto& r : runs) order.push_back(r.name);
  EXPECT_EQ(order, (std::vector<std::string>{dep_.file, dep_.file, dep_.file, main_.file}));
  EXPECT_EQ(Downloads(dep_), 3);
  const std::string install = (sysroot() / "opt/Tessarin/Nodewise/").string();
  EXPECT_EQ(runs[3].Value("/DIR="), install);
  EXPECT_EQ(runs[3].Value("/LANG="), "ENG");
  EXPECT_TRUE(fs::exists(install + "Nodewise.bin"));
  EXPECT_FALSE(fs::exists(RunConfigFile()));  // deleted after a successful installation

  std::string record = Record();
  EXPECT_EQ(RecordField(record, "downstate"), "1000");
  EXPECT_EQ(RecordField(record, "installstate"), "2000");
  EXPECT_EQ(RecordField(record, "closetype"), "4");
  EXPECT_EQ(RecordField(record, "prodcutver"), "5.1.0.2");
  EXPECT_EQ(RecordField(record, "xmlprodcutver"), "5.1.0.2");
  EXPECT_NE(RecordField(record, "remark1").find("{\"retry\":1}"), std::string::npos) << record;
  EXPECT_NE(RecordField(record, "remark1").find("{\"retry\":2}"), std::string::npos);
  EXPECT_EQ(RecordField(record, "bindtasks"), "501,1");
  EXPECT_EQ(RecordField(record, "selectlang"), "ENG");
  std::string log = LogCapture::Get().Take();
  EXPECT_EQ(Occurrences(log, " - headless setup OnInstall, retry=["), 2u);
  EXPECT_EQ(Occurrences(log, " - QivMgr InstallTask pid: 501\r\n"), 3u);
}

TEST_F(HeadlessTest, AnInstallerDeletedBeforeItRunsIsDownloadedAgain) {
  Prepare();
  bool deleted = false;
  mgr_->SetInstallerRunner([&](const std::wstring& path, const std::wstring& params, const platform::Event& stop,
                               uint32_t limit, const AcceptedDigests& digests) {
    if (!deleted && path.find(W(main_.file)) != std::wstring::npos) {
      deleted = true;
      fs::remove(platform::WideToUtf8String(path));
    }
    return RunInstaller(path, params, stop, limit, digests);
  });
  EXPECT_EQ(Run(), SetupOutcome::kSucceeded);
  EXPECT_EQ(installers_->Installs(main_.file).size(), 1u);
  EXPECT_EQ(Downloads(main_), 2);
  std::string log = LogCapture::Get().Take();
  EXPECT_NE(log.find(" - RunExe failed!\r\n"), std::string::npos);
  EXPECT_NE(log.find(" - QivMgr InstallTask res: -1\r\n"), std::string::npos);
  EXPECT_NE(RecordField(Record(), "remark1").find("{\"retry\":1}"), std::string::npos);
}

TEST_F(HeadlessTest, AnInstallerThatHangsIsStoppedAtTheLimitAndKept) {
  Prepare();
  ASSERT_TRUE(installers_->Configure(main_.file, "hang=1\n"));
  HeadlessOptions options;
  options.installer_time_limit_ms = 1000;
  EXPECT_EQ(Run(options), SetupOutcome::kInstallFailed);
  std::string record = Record();
  EXPECT_EQ(RecordField(record, "installstate"), "2004");  // still installing when the run ended
  EXPECT_EQ(RecordField(record, "installcode"), "-1");
  EXPECT_EQ(RecordField(record, "closetype"), "1");
  EXPECT_TRUE(fs::exists(ConfigFolder() / main_.file));  // the download stays for the next run
  EXPECT_TRUE(fs::exists(RunConfigFile()));              // and so does the run configuration
  EXPECT_NE(qiv::test::ReadAll(RunConfigFile()).find("<Status>1</Status>"), std::string::npos);
  EXPECT_NE(LogCapture::Get().Take().find(" - QivMgr InstallTask pid: 4711 stopped before the installer ended.\r\n"),
            std::string::npos);
}

TEST_F(HeadlessTest, APackageAddressThatIsNotAWebAddressFailsAfterItsRetries) {
  Prepare();
  SetRuntime("ftp://127.0.0.2/pkg/Nodewise_setup.exe");
  EXPECT_EQ(Run(), SetupOutcome::kDownloadFailed);
  std::string record = Record();
  EXPECT_EQ(RecordField(record, "downstate"), "1005");
  EXPECT_EQ(RecordField(record, "closetype"), "8");
  // Eight retries with their pairs, the ninth as the last one, then the end.
  std::string log = LogCapture::Get().Take();
  EXPECT_EQ(Occurrences(log, " - QivMgr, task=[4711] address is not a web address, url=[ftp://127.0.0.2/pkg/"), 10u);
  EXPECT_EQ(Occurrences(log, " - headless setup OnFinished, last retry.\r\n"), 1u);
  EXPECT_EQ(Occurrences(log, " - headless setup OnFinished, last retry failed!\r\n"), 1u);
  EXPECT_NE(RecordField(record, "remark1").find("{\"retry\":8}"), std::string::npos);
  EXPECT_EQ(RecordField(record, "remark1").find("{\"retry\":9}"), std::string::npos);
  EXPECT_TRUE(installers_->Installs(main_.file).empty());
  EXPECT_TRUE(fs::exists(RunConfigFile()));
}

// A platform server that answers nothing usable, or is not there: the
// product's own addresses are used, without digests.
TEST_F(HeadlessTest, WithoutTheServerTheProductsOwnAddressesAreUsed) {
  MakePackage(main_);
  Prepare();
  spec_.main_url = PackageUrl(main_.file);
  ASSERT_TRUE(Load(*mgr_, spec_));
  platform_.SetFault(PlatformFault::kStatus500);
  EXPECT_EQ(Run(), SetupOutcome::kSucceeded);
  std::string record = Record();
  EXPECT_EQ(RecordField(record, "serverxmlmd5"), "");
  EXPECT_EQ(RecordField(record, "installstate"), "2000");
  std::string log = LogCapture::Get().Take();
  EXPECT_NE(log.find(" - PrepareDown, no runtime configuration, asking once more.\r\n"), std::string::npos);
  EXPECT_NE(log.find(" - BuildProductAndDepentTask, use local x86 down url.\r\n"), std::string::npos);
  size_t runtime_requests = 0;
  for (const auto& r : platform_.Requests()) runtime_requests += r.kind == qiv::testing::PlatformRequest::Kind::kRuntimeQuery;
  EXPECT_EQ(runtime_requests, 2u);  // two attempts in all
}

// Stopped during the download: the record says "downloading", the partial
// download and the run configuration stay for the next run.
TEST_F(HeadlessTest, AStopDuringTheDownloadKeepsWhatWasDownloaded) {
  main_.pad = 8 << 20;
  Prepare();
  qiv::testing::CdnRule slow;
  slow.rate = 1 << 20;
  ASSERT_TRUE(cdn_.SetRule("*", "/pkg/" + main_.file, slow));
  HeadlessOptions options;
  HeadlessSetup* running = nullptr;
  options.on_progress = [&](int percent) {
    if (percent >= 5 && running) running->Stop();
  };
  HeadlessSetup setup(*mgr_, lang_, options);
  running = &setup;
  EXPECT_EQ(setup.Run(), SetupOutcome::kStopped);
  std::string record = Record();
  EXPECT_EQ(RecordField(record, "downstate"), "1015");
  EXPECT_EQ(RecordField(record, "closetype"), "1");
  EXPECT_TRUE(fs::exists(ConfigFolder() / (main_.file + ".~P2S")));
  EXPECT_TRUE(fs::exists(RunConfigFile()));
  EXPECT_TRUE(installers_->Installs(main_.file).empty());
}

// No drive has room for the package: the config folder stays, the download
// fails with "disk full" (10) through every retry. Inside a private mount
// namespace the scratch machine lives on a 2 MiB file system that is no
// drive of its own.
TEST_F(HeadlessTest, NoRoomOnAnyDriveFailsTheDownloadAsDiskFull) {
  QIV_RUN_IN_MOUNT_NAMESPACE("true");
  ASSERT_EQ(::mount("tmpfs", sysroot().c_str(), "tmpfs", 0, "size=2m"), 0);
  main_.pad = 4 << 20;
  Prepare(false);
  EXPECT_EQ(Run(), SetupOutcome::kDownloadFailed);
  std::string record = Record();
  EXPECT_EQ(RecordField(record, "downstate"), "1010");
  EXPECT_EQ(RecordField(record, "closetype"), "8");
  std::string log = LogCapture::Get().Take();
  EXPECT_EQ(log.find(" - change config folder="), std::string::npos);
  EXPECT_NE(log.find(" - disk space not enough!\r\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(ConfigFolder() / (main_.file + ".~P2S")));  // nothing half-made left behind
}

// A product whose name carries the maker's mark reports its run to the
// analytics servers the product XML names: the start-up, the download's
// start, each installer's steps, and the exit after the tracking record;
// every event with the product number and the runtime version. The track id
// comes from the product-web server the product XML names.
TEST_F(HeadlessTest, AReelixProductReportsTheRunToTheServersOfItsProductXml) {
  qiv::testing::TrustedTestCa ca;
  ASSERT_TRUE(ca.ok());
  setenv("SSL_CERT_FILE", ca.path().c_str(), 1);
  qiv::testing::AnalyticsTestServer analytics;
  ASSERT_TRUE(analytics.Start("127.0.0.1"));
  analytics.SetTrackIdAnswer("{\"code\":0,\"data\":\"trk-9\"}");
  const std::string at = "127.0.0.1:" + std::to_string(analytics.port());
  spec_.extra = "<AnalyticsServer>127.0.0.9:1</AnalyticsServer><AnalyticsServerFallback>" + at +
                "</AnalyticsServerFallback><ProdWebServer>" + at + "</ProdWebServer>";
  ResetAnalyticsForTesting();
  Prepare(false);
  mgr_->product.ProductName = L"Reelix Nodewise";
  EXPECT_EQ(Run(), SetupOutcome::kSucceeded);

  std::vector<std::string> events;
  for (const std::string& r : analytics.AcceptedRecords()) {
    nlohmann::json j = nlohmann::json::parse(r);
    const nlohmann::json& p = j.at("properties");
    EXPECT_EQ(p.value("pid", 0), 4711) << r;
    EXPECT_EQ(p.value("pver", ""), "5.1.0.2") << r;
    std::string value = j.at("event") == "downloader_startup" ? "startup" : p.value("page_status", "?");
    events.push_back(value);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"startup", "begin_download", "finish_download", "begin_install",
                                              "install_finish", "exit"}));
  EXPECT_EQ(RecordField(Record(), "qivtrackid"), "trk-9");
  ResetAnalyticsForTesting();
  analytics.Stop();
  unsetenv("SSL_CERT_FILE");
}

}  // namespace
