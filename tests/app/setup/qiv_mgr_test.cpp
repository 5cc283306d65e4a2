// The orchestrator between the engine and the window: the callbacks, the
// downloads it starts, the installs in order with their settle rules, the
// retries, the fork instance and the tracking fields. The engine is a fake
// that records what it is asked; installers are a scripted runner (the real
// installers run in the headless tests).
#include "app/qiv_mgr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>

#include "platform/text/text.h"
#include "report/qiv_analytics.h"
#include "report/track_state.h"
#include "testing/analytics/analytics_server.h"
#include "testing/installer/installer_fixture.h"
#include "tests/app/startup/log_capture.h"
#include "tests/common/test_files.h"
#include "tests/common/test_run.h"

namespace fs = std::filesystem;

using qiv::test::Occurrences;

namespace {

std::wstring W(const std::string& s) { return platform::Utf8ToWideString(s); }

// Records AddTask and DeleteTask; refuses the ids it is told to.
class FakeDownloader : public ns_VDL::IDownloaderManager {
 public:
  struct Added {
    std::wstring url, folder, name, version, md5;
    int id;
    bool force;
    std::wstring sha256;
  };
  bool StopTask(int) override { return true; }
  bool ResumeTask(int) override { return true; }
  int AddTask(const wchar_t* url, const wchar_t* folder, const wchar_t* name, int id, const wchar_t* version,
              const wchar_t* md5, bool force, const wchar_t* sha256) override {
    std::lock_guard<std::mutex> g(lock);
    added.push_back({url, folder, name ? name : L"<null>", version ? version : L"<null>", md5 ? md5 : L"<null>", id,
                     force, sha256 ? sha256 : L"<null>"});
    return refuse.count(id) ? -1 : id;
  }
  bool DeleteTask(int id) override {
    std::lock_guard<std::mutex> g(lock);
    deleted.push_back(id);
    return true;
  }
  bool GetTaskInfo(int, ns_VDL::TaskInfo*) override { return false; }
  bool CancelTask(int id) override { return DeleteTask(id); }
  void SetNotifyWindow(platform::HWND, uint32_t) override {}
  void SetCallBack(ns_VDL::IDownloaderManagerCallBack* cb) override { callback = cb; }
  std::wstring GetResumeFilePath() override { return L""; }

  std::mutex lock;
  std::vector<Added> added;
  std::vector<int> deleted;
  std::set<int> refuse;
  ns_VDL::IDownloaderManagerCallBack* callback = nullptr;
};

class Window : public QivNotifyHandler {
 public:
  void OnFinished(int id, int result) override {
    Add("finished " + std::to_string(id) + " " + std::to_string(result));
    if (on_finished) on_finished(id);
  }
  void OnDownProgress(int64_t size, int64_t downloaded, int tasks, int started) override {
    Add("progress " + std::to_string(size) + " " + std::to_string(downloaded) + " " + std::to_string(tasks) + " " +
        std::to_string(started));
  }
  void OnInstall(int id, int code) override { Add("install " + std::to_string(id) + " " + std::to_string(code)); }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(lock_);
    return std::move(calls_);
  }
  // Runs after each OnFinished is recorded: lets a test end another
  // download at that very moment, as another engine thread may.
  std::function<void(int)> on_finished;

 private:
  void Add(std::string s) {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(std::move(s));
  }
  std::mutex lock_;
  std::vector<std::string> calls_;
};

DownloadTaskEntry Entry(int32_t id, TaskKind kind, bool forced = true) {
  DownloadTaskEntry e;
  e.task_id = id;
  e.kind = kind;
  e.forced = forced;
  e.url = L"http://cdn.test/" + std::to_wstring(id) + L".exe";
  e.save_folder = L"/var/lib/T/";
  e.md5_list = L"ABC,DEF";
  e.history_md5 = L"DEF";
  e.expected_version = L"1.0";
  e.install_cmdline = L"/VERYSILENT " + std::to_wstring(id);
  return e;
}

class QivMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Get().Take();
    TrackState::Get().ResetForTesting();
    auto fake = std::make_unique<FakeDownloader>();
    engine_ = fake.get();
    mgr_ = std::make_unique<QivMgr>(std::move(fake));
    mgr_->SetNotifyHandler(&window_);
    mgr_->SetInstallerRunner([this](const std::wstring& path, const std::wstring& params, const platform::Event&,
                                    uint32_t, const AcceptedDigests&) {
      std::lock_guard<std::mutex> g(lock_);
      ran_.push_back(platform::WideToUtf8String(path + L" " + params));
      int id = std::stoi(platform::WideToUtf8String(params.substr(params.rfind(L' ') + 1)));
      int code = codes_.count(id) ? codes_[id] : 0;
      return InstallerRun{code, stopped_.count(id) > 0};
    });
  }
  // Downloads one entry to its end through the callbacks.
  void Download(int id, int64_t size, const std::string& name = "") {
    engine_->callback->OnStarted(id);
    engine_->callback->OnFileName(id, W(name.empty() ? std::to_string(id) + ".exe" : name).c_str());
    engine_->callback->OnFileSize(id, size);
    engine_->callback->OnProgress(id, size / 2, size, 1000);
    engine_->callback->OnTaskFinished(id);
  }

  // A run whose product binds the companion for a fork instance; the
  // program is a test installer package stamped 5.1.0.2, so the fork
  // instance it starts records its switches.
  void PrepareForkRun(const fs::path& scratch) {
    ASSERT_TRUE(qiv::testing::MakeInstallerPackage((scratch / "qiv").string(), "5.1.0.2"));
    mgr_->own_exe_path = (scratch / "qiv").string();
    mgr_->main_hwnd = 1234567;
    mgr_->run_config.SelectLang = L"Bahasa Indonesia";
    mgr_->product.Dependent.resize(1);
    mgr_->product.Dependent[0].ProductID = L"10819";
    mgr_->product.Dependent[0].ForkInstall = L"1";
    mgr_->probes.dotnet_ready = [](const std::wstring&, const std::wstring&) { return true; };
    mgr_->probes.remote_file_size = [](const std::wstring&) { return int64_t{0}; };
    mgr_->product.ProductID = L"4711";
    mgr_->config_folder = W(scratch.string() + "/");
    mgr_->PrepareFromConfigs();
  }

  FakeDownloader* engine_ = nullptr;
  std::unique_ptr<QivMgr> mgr_;
  Window window_;
  std::mutex lock_;
  std::vector<std::string> ran_;
  std::map<int, int> codes_;
  std::set<int> stopped_;
};

TEST_F(QivMgrTest, CallbacksKeepTheEntriesAndTheWindowInformed) {
  mgr_->SetTasksForTesting({Entry(4711, TaskKind::kProduct), Entry(501, TaskKind::kDependent, false)});
  ns_VDL::IDownloaderManagerCallBack* cb = engine_->callback;
  ASSERT_EQ(cb, mgr_.get());
  cb->OnStarted(4711);
  cb->OnFileName(4711, L"Node wise:setup?.exe");  // saved under the engine's cleaned name
  cb->OnFileSize(4711, 1000);
  cb->OnProgress(4711, 400, 1000, 50);
  cb->OnStarted(501);
  cb->OnFileSize(501, 3000);
  cb->OnProgress(501, 1000, 3000, 70);
  cb->OnSegmentEvent(501, 2, ns_VDL::SegmentKind::kDownloaded, 5);
  cb->OnProgress(99, 1, 1, 1);  // no such task: nothing
  EXPECT_EQ(window_.Take(), (std::vector<std::string>{"progress 1000 400 2 1", "progress 4000 1400 2 2"}));
  DownloadTaskEntry e = *mgr_->Task(4711);
  EXPECT_EQ(e.down_state, DownState::kDownloading);
  EXPECT_EQ(e.remote_name, L"Node wise:setup?.exe");
  EXPECT_EQ(e.file_path, L"/var/lib/T/Node wise_setup_.exe");
  EXPECT_EQ(e.speed, 50);

  // A forced entry's failure reaches the window with its code; an optional
  // dependent's as success, with its code in its bound-product record.
  cb->OnFailed(4711, 11);
  cb->OnFailed(501, 10);
  EXPECT_EQ(window_.Take(), (std::vector<std::string>{"finished 4711 11", "finished 501 0"}));
  EXPECT_EQ(mgr_->Task(4711)->down_state, DownState::kFailed);
  EXPECT_EQ(mgr_->Task(4711)->down_code, 11);
  EXPECT_EQ(TrackState::Get().BindRecords()[501].down_fail_code, 10);
  EXPECT_EQ(TrackState::Get().BindRecords()[4711].down_fail_code, 0);
}

TEST_F(QivMgrTest, AFinishedDownloadIsMeasuredAndItsVersionRead) {
  qiv::test::ScratchDir scratch("qiv-mgr-version");
  ASSERT_TRUE(qiv::testing::MakeInstallerPackage((scratch / "4711.exe").string(), "5.1.0.2"));
  DownloadTaskEntry main = Entry(4711, TaskKind::kProduct);
  main.save_folder = W(scratch.path().string());  // without the trailing "/"
  mgr_->SetTasksForTesting({main});
  Download(4711, 800);
  EXPECT_EQ(window_.Take(), (std::vector<std::string>{"progress 800 400 1 1", "finished 4711 0", "progress 800 800 1 1"}));
  DownloadTaskEntry e = *mgr_->Task(4711);
  EXPECT_EQ(e.down_state, DownState::kFinished);
  EXPECT_EQ(e.downloaded, 800);
  EXPECT_EQ(e.file_version, L"5.1.0.2");
  EXPECT_EQ(e.file_path, W((scratch / "4711.exe").string()));
  EXPECT_NE(e.down_start, 0);
  EXPECT_NE(e.down_end, 0);
}

TEST_F(QivMgrTest, DownloadsAreStartedByKindAndARefusedOneFailsAtOnce) {
  const std::wstring sha256(64, L'a');
  DownloadTaskEntry optional = Entry(501, TaskKind::kDependent, false);
  optional.sha256 = sha256;
  mgr_->SetTasksForTesting({Entry(9876, TaskKind::kDotNet), Entry(4711, TaskKind::kProduct), optional,
                            Entry(502, TaskKind::kDependent)});
  engine_->refuse = {502};
  LogCapture::Get().Take();
  mgr_->StartDownTask(TaskKind::kDependent);
  ASSERT_EQ(engine_->added.size(), 2u);
  const FakeDownloader::Added& a = engine_->added[0];
  EXPECT_EQ(a.url, L"http://cdn.test/501.exe");
  EXPECT_EQ(a.folder, L"/var/lib/T/");
  EXPECT_EQ(a.name, L"");
  EXPECT_EQ(a.id, 501);
  EXPECT_EQ(a.version, L"1.0");
  EXPECT_EQ(a.md5, L"ABC,DEF");
  EXPECT_EQ(a.sha256, sha256);
  EXPECT_FALSE(a.force);
  EXPECT_EQ(mgr_->run_config.Status, L"1");
  // The refused task: failed with 5, as a download that could not start.
  EXPECT_EQ(window_.Take(), (std::vector<std::string>{"finished 502 5"}));
  EXPECT_EQ(mgr_->Task(502)->down_state, DownState::kFailed);
  std::string log = LogCapture::Get().Take();
  EXPECT_NE(log.find(" - QivMgr StartDownTask: 501, /var/lib/T/, 1.0, ABC,DEF\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" - QivMgr, task=[502] refused by the downloader, url=[http://cdn.test/502.exe].\r\n"),
            std::string::npos);

  // A retry starts the download again without MD5 digests, but with the
  // SHA-256, and the entry is forced from then on.
  mgr_->AddRetry(501);
  EXPECT_EQ(mgr_->AddRetry(501), 2);
  engine_->callback->OnStarted(501);
  mgr_->RetryDownTask(501);
  ASSERT_EQ(engine_->added.size(), 3u);
  EXPECT_EQ(engine_->added[2].md5, L"");
  EXPECT_EQ(engine_->added[2].sha256, sha256);
  EXPECT_FALSE(engine_->added[2].force);
  DownloadTaskEntry e = *mgr_->Task(501);
  EXPECT_EQ(e.down_state, DownState::kNotStarted);
  EXPECT_EQ(e.down_start, 0);
  EXPECT_EQ(e.md5_list, L"");
  EXPECT_EQ(e.retry_count, 2);
  EXPECT_TRUE(e.forced);

  mgr_->StopAllTasks();
  EXPECT_EQ(engine_->deleted, (std::vector<int>{9876, 4711, 501, 502}));
}

TEST_F(QivMgrTest, InstallsByKindOnlyWhatIsDownloadedAndSettlesByTheRules) {
  qiv::test::ScratchDir scratch("qiv-mgr-install");
  std::vector<DownloadTaskEntry> tasks = {Entry(9876, TaskKind::kDotNet), Entry(501, TaskKind::kDependent),
                                          Entry(502, TaskKind::kDependent, false), Entry(4711, TaskKind::kProduct)};
  for (DownloadTaskEntry& t : tasks) t.save_folder = W(scratch.path().string() + "/");
  mgr_->SetTasksForTesting(tasks);
  for (int id : {9876, 501, 502, 4711}) ASSERT_TRUE(qiv::test::WriteAll(scratch / (std::to_string(id) + ".exe"), "x"));

  // Nothing downloaded: nothing installed, nothing settled (no entry: settled).
  EXPECT_FALSE(mgr_->InstallTask(TaskKind::kDotNet));
  QivMgr empty{nullptr};
  EXPECT_TRUE(empty.InstallTask(TaskKind::kDependent));

  codes_ = {{9876, 0}, {501, 1}, {502, 5}};
  for (int id : {9876, 501, 502, 4711}) Download(id, 10);
  window_.Take();
  EXPECT_TRUE(mgr_->InstallTask(TaskKind::kDotNet));
  // The forced dependent failed: kind 1 unsettled; the optional one failed
  // and counts as settled. A failed installer's file is deleted.
  EXPECT_FALSE(mgr_->InstallTask(TaskKind::kDependent));
  EXPECT_EQ(window_.Take(), (std::vector<std::string>{"install 9876 0", "install 501 1", "install 502 5"}));
  EXPECT_FALSE(fs::exists(scratch / "501.exe"));
  EXPECT_FALSE(fs::exists(scratch / "502.exe"));
  EXPECT_TRUE(fs::exists(scratch / "9876.exe"));
  DownloadTaskEntry forced = *mgr_->Task(501);
  EXPECT_EQ(forced.install_state, InstallState::kFailed);
  EXPECT_EQ(forced.install_code, 1);
  EXPECT_TRUE(mgr_->Task(502)->Settled());
  // Each installer runs once: a second pass installs nothing more.
  EXPECT_FALSE(mgr_->InstallTask(TaskKind::kDependent));
  EXPECT_EQ(ran_.size(), 3u);
  EXPECT_EQ(ran_[1], scratch.path().string() + "/501.exe /VERYSILENT 501");

  // Retried and installed now, kind 1 settles.
  codes_[501] = 0;
  mgr_->RetryDownTask(501);
  Download(501, 10);
  EXPECT_TRUE(mgr_->InstallTask(TaskKind::kDependent));
  EXPECT_TRUE(mgr_->InstallTask(TaskKind::kProduct));
  std::string log = LogCapture::Get().Take();
  EXPECT_NE(log.find(" - QivMgr InstallTask pid: 501\r\n"), std::string::npos);
  EXPECT_NE(log.find(" - QivMgr InstallTask res: 5\r\n"), std::string::npos);
  EXPECT_NE(log.find(" - QivMgr InstallTask: 1, 1, 0, 3, 2\r\n"), std::string::npos) << log;  // the optional one
}

TEST_F(QivMgrTest, ADotNetInstallerFailingAfterRetriesCountsAsInstalled) {
  mgr_->SetTasksForTesting({Entry(9876, TaskKind::kDotNet)});
  codes_[9876] = 1603;
  Download(9876, 10);
  mgr_->AddRetry(9876);
  EXPECT_FALSE(mgr_->InstallTask(TaskKind::kDotNet));  // retry count 1: a plain failure
  mgr_->AddRetry(9876);
  mgr_->RetryDownTask(9876);
  Download(9876, 10);
  window_.Take();
  EXPECT_TRUE(mgr_->InstallTask(TaskKind::kDotNet));   // retry count 2: taken as installed
  EXPECT_EQ(window_.Take(), (std::vector<std::string>{"install 9876 0"}));
  EXPECT_EQ(mgr_->Task(9876)->install_state, InstallState::kDone);
  EXPECT_EQ(mgr_->Task(9876)->install_code, 1603);
}

TEST_F(QivMgrTest, AStoppedInstallerLeavesItsEntryInstallingAndStartsNoOther) {
  qiv::test::ScratchDir scratch("qiv-mgr-stop");
  std::vector<DownloadTaskEntry> tasks = {Entry(501, TaskKind::kDependent), Entry(502, TaskKind::kDependent)};
  for (DownloadTaskEntry& t : tasks) t.save_folder = W(scratch.path().string() + "/");
  mgr_->SetTasksForTesting(tasks);
  ASSERT_TRUE(qiv::test::WriteAll(scratch / "501.exe", "x"));
  stopped_ = {501};
  codes_[501] = -1;
  Download(501, 10);
  Download(502, 10);
  window_.Take();
  EXPECT_FALSE(mgr_->InstallTask(TaskKind::kDependent));
  EXPECT_TRUE(mgr_->InstallStopped());
  EXPECT_EQ(window_.Take(), std::vector<std::string>{});  // no OnInstall
  DownloadTaskEntry e = *mgr_->Task(501);
  EXPECT_EQ(e.install_state, InstallState::kInstalling);
  EXPECT_EQ(e.install_code, -1);
  EXPECT_EQ(e.install_end, 0);
  EXPECT_TRUE(fs::exists(scratch / "501.exe"));  // kept for the next run
  EXPECT_EQ(ran_.size(), 1u);
  mgr_->CancelInstall();
  EXPECT_FALSE(mgr_->InstallTask(TaskKind::kDependent));
  EXPECT_EQ(ran_.size(), 1u);
}

TEST_F(QivMgrTest, FillTrackFieldsWritesTheStagesAndTheBoundProductsTimes) {
  QivMgr empty{nullptr};
  EXPECT_FALSE(empty.FillTrackFields());
  DownloadTaskEntry dep = Entry(501, TaskKind::kDependent);
  dep.down_start = 100;
  dep.down_end = 110;
  dep.install_start = 120;
  dep.install_end = 125;
  DownloadTaskEntry main = Entry(4711, TaskKind::kProduct);
  main.down_state = DownState::kFinished;
  main.install_state = InstallState::kFailed;
  main.install_code = 5;
  mgr_->SetTasksForTesting({dep, main});
  EXPECT_TRUE(mgr_->FillTrackFields());
  TrackState& t = TrackState::Get();
  EXPECT_EQ(t.Field(L"downstatus"), L"3");
  EXPECT_EQ(t.Field(L"installstatus"), L"2");
  EXPECT_EQ(t.Field(L"installcode"), L"5");
  EXPECT_EQ(t.Field(L"downtime"), L"10");
  BindRecord r = t.BindRecords()[501];
  EXPECT_EQ(r.down_start, 100u);
  EXPECT_EQ(r.install_end, 125u);
  EXPECT_TRUE(mgr_->FillTrackFieldsOnCrash());
}

// The fork instance: once, when every download is in, with the exact
// command line (here the test installer stands in for the program).
TEST_F(QivMgrTest, TheForkInstanceStartsOnceWhenEveryDownloadIsIn) {
  qiv::test::ScratchDir scratch("qiv-mgr-fork");
  qiv::testing::InstallerFolder records(scratch.path().string());
  qiv::test::EnvScope installer_dir("QIV_TEST_INSTALLER_DIR", records.dir());
  PrepareForkRun(scratch.path());
  if (HasFatalFailure()) return;
  ASSERT_TRUE(mgr_->HasForkDependents());
  ASSERT_EQ(mgr_->TaskCount(), 1u);  // the main product; the companion is the fork instance's
  ASSERT_TRUE(fs::copy_file(scratch / "qiv", scratch / "4711.exe"));
  LogCapture::Get().Take();
  engine_->callback->OnStarted(4711);
  engine_->callback->OnFileName(4711, L"4711.exe");
  engine_->callback->OnFileSize(4711, 100);
  engine_->callback->OnProgress(4711, 50, 100, 1);
  EXPECT_TRUE(records.Runs().empty());  // not everything is in yet
  engine_->callback->OnTaskFinished(4711);
  ASSERT_TRUE(qiv::test::WaitUntil([&] { return records.Installs().size() == 1; }));
  EXPECT_EQ(records.Installs()[0].fields,
            (std::vector<std::string>{"OnlyForkInstallDependent=1", "HostLang=Bahasa Indonesia",
                                      "HostVersion=5.1.0.2", "HostHwnd=1234567"}));
  std::string log = LogCapture::Get().Take();
  EXPECT_NE(log.find(" - Fork install dependent: \r\n \"" + (scratch / "qiv").string() +
                     "\" OnlyForkInstallDependent=1 HostLang=\"Bahasa Indonesia\" HostVersion=5.1.0.2"
                     " HostHwnd=1234567\r\n"),
            std::string::npos) << log;
  // Once per run, whatever finishes later.
  engine_->callback->OnTaskFinished(4711);
  EXPECT_EQ(Occurrences(LogCapture::Get().Take(), " - Fork install dependent:"), 0u);

  // Not without the user's agreement, and never from the fork instance itself.
  QivMgr other{nullptr};
  other.product = mgr_->product;
  other.run_config.AgreeExtInstall.clear();
  other.own_exe_path = mgr_->own_exe_path;
  other.probes = mgr_->probes;
  other.PrepareFromConfigs();
  other.ForkInstallDependent();
  other.fork = true;
  other.run_config.AgreeExtInstall = L"1";
  other.ForkInstallDependent();
  EXPECT_EQ(records.Installs().size(), 1u);
}

// The product's download ends, and while its version is being read another
// download ends on another thread: that one sees every byte in, but the fork
// instance must still get the product's version.
TEST_F(QivMgrTest, TheForkInstanceGetsTheProductVersionWhicheverDownloadEndsLast) {
  qiv::test::ScratchDir scratch("qiv-mgr-fork-race");
  qiv::testing::InstallerFolder records(scratch.path().string());
  qiv::test::EnvScope installer_dir("QIV_TEST_INSTALLER_DIR", records.dir());
  PrepareForkRun(scratch.path());
  if (HasFatalFailure()) return;
  std::vector<DownloadTaskEntry> tasks = {*mgr_->Task(4711), Entry(501, TaskKind::kDependent, false)};
  tasks[1].save_folder = tasks[0].save_folder;
  mgr_->SetTasksForTesting(tasks);
  ASSERT_TRUE(fs::copy_file(scratch / "qiv", scratch / "4711.exe"));
  ASSERT_TRUE(qiv::testing::MakeInstallerPackage((scratch / "501.exe").string(), "2.0.0.0"));
  engine_->callback->OnStarted(501);  // begun, not yet in
  engine_->callback->OnFileName(501, L"501.exe");
  engine_->callback->OnFileSize(501, 300);
  engine_->callback->OnProgress(501, 150, 300, 1000);
  engine_->callback->OnStarted(4711);
  engine_->callback->OnFileName(4711, L"4711.exe");
  engine_->callback->OnFileSize(4711, 100);
  // The dependent's last callback comes between the product's end and its version.
  window_.on_finished = [this](int id) {
    if (id == 4711) engine_->callback->OnTaskFinished(501);
  };
  engine_->callback->OnTaskFinished(4711);
  window_.on_finished = nullptr;
  ASSERT_TRUE(qiv::test::WaitUntil([&] { return records.Installs().size() == 1; }));
  EXPECT_EQ(records.Installs()[0].fields,
            (std::vector<std::string>{"OnlyForkInstallDependent=1", "HostLang=Bahasa Indonesia",
                                      "HostVersion=5.1.0.2", "HostHwnd=1234567"}));
}

// Analytics around each installer: "finish_download" and "begin_install"
// before it runs, "install_finish" only when it returned 0.
TEST_F(QivMgrTest, InstallStepsReportTheirAnalyticsEvents) {
  qiv::testing::TrustedTestCa ca;  // sets SSL_CERT_FILE for its lifetime
  ASSERT_TRUE(ca.ok());
  qiv::testing::AnalyticsTestServer server;
  ASSERT_TRUE(server.Start());
  ResetAnalyticsForTesting();
  AnalyticsContext c;
  c.product_name = L"Reelix Studio";
  c.product_id = L"4711";
  c.distinct_id = [] { return std::wstring(L"{00000000-0000-4000-8000-000000000001G}"); };
  c.endpoints.primary_host = c.endpoints.fallback_host = "127.0.0.1";
  c.endpoints.primary_port = c.endpoints.fallback_port = server.port();
  ASSERT_TRUE(InitAnalytics(c));

  mgr_->SetTasksForTesting({Entry(501, TaskKind::kDependent), Entry(502, TaskKind::kDependent)});
  codes_[502] = 1;
  Download(501, 10);
  Download(502, 10);
  mgr_->InstallTask(TaskKind::kDependent);
  std::vector<std::string> statuses;
  for (const std::string& r : server.AcceptedRecords()) {
    auto j = nlohmann::json::parse(r);
    if (j["event"] == "downloader_home_page_status") statuses.push_back(j["properties"]["page_status"]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"finish_download", "begin_install", "install_finish",
                                                "finish_download", "begin_install"}));
  ResetAnalyticsForTesting();
  server.Stop();
}

}  // namespace
