// The real qiv program in a scratch machine, against the test platform
// server, the test CDN, the test analytics server and real installers
// (copies of the test installer), with faults injected. One table of cases
// runs in two modes, one per test program built from this file:
//  - unattended ("Unattended=1"): judged also by its exit code and its
//    last line;
//  - in its window under the run's X server (QIV_WINDOW_RUNS): clicked
//    through from outside as a user would (qiv-drive's window driver:
//    Install, the failure boxes, then Start Now or the close button on the
//    finished page), waiting only on the program's log lines.
// Every run is judged by what it leaves: the files on disk, the tracking
// record the platform server received (or the saved copy when that server
// is down), the analytics batches and the program log. The window's program
// also gets real keys and wheel turns (its rules for Return, Escape, the
// wheel and Alt+F4 on each page).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/runtime_trust.h"
#include "download/file_digest.h"
#include "platform/clock/clock.h"
#include "platform/text/text.h"
#include "support/runtime_signature.h"
#include "testing/analytics/analytics_server.h"
#include "testing/pages/page_server.h"
#include "testing/tls/test_tls.h"
#include "tests/app/setup/setup_fixture.h"
#include "tests/common/test_files.h"
#include "tests/common/test_run.h"
#include "tools/drive/window_driver.h"

namespace fs = std::filesystem;
using qiv::test::Package;
using qiv::test::RecordField;

#ifndef QIV_WINDOW_RUNS
#define QIV_WINDOW_RUNS 0
#endif

namespace {

// The runs of this test program: in the window, or unattended.
constexpr bool kWindowRuns = QIV_WINDOW_RUNS != 0;
constexpr auto kStepLimit = std::chrono::seconds(120);  // one step of a window run, on a loaded machine

Package Pkg(const std::string& file, const std::string& version, int64_t pad) {
  Package p;
  p.file = file;
  p.version = version;
  p.pad = pad;
  return p;
}

// `text` with "{root}" standing for `root` (the scratch machine's folder).
std::string WithRoot(std::string text, const fs::path& root) {
  if (size_t at = text.find("{root}"); at != std::string::npos) text.replace(at, 6, root.string());
  return text;
}

// The byte ranges a partial file's resume record counts as downloaded,
// as [first, last]: N records of (start, length, downloaded), little-endian
// int64 each, then N as a 32-bit number, at the end of the file.
std::vector<std::pair<int64_t, int64_t>> KeptRanges(const fs::path& partial) {
  std::string bytes = qiv::test::ReadAll(partial);
  auto le = [&](size_t at, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return static_cast<int64_t>(v);
  };
  std::vector<std::pair<int64_t, int64_t>> kept;
  if (bytes.size() < 4) return kept;
  int64_t n = le(bytes.size() - 4, 4);
  if (n <= 0 || n > 64 || bytes.size() < static_cast<size_t>(4 + 24 * n)) return kept;
  size_t table = bytes.size() - 4 - 24 * static_cast<size_t>(n);
  for (int64_t i = 0; i < n; ++i) {
    int64_t start = le(table + 24 * i, 8), done = le(table + 24 * i + 16, 8);
    if (done > 0) kept.emplace_back(start, start + done - 1);
  }
  return kept;
}

class SetupRunTest : public qiv::test::ProgramMachine {
 public:
  // The table's cases arrange and check through these.
  using SetupMachine::cdn_;
  using SetupMachine::installers_;
  using SetupMachine::PackageUrl;
  using SetupMachine::platform_;
  using SetupMachine::MakePackage;
  using SetupMachine::root;
  using SetupMachine::temp;
  using ProgramMachine::Record;
  using ProgramMachine::Runs;

 protected:
  void SetUp() override {
    ProgramMachine::SetUp();
    if (kWindowRuns) {
      driver_ = std::make_unique<qiv::drive::WindowDriver>();
      if (!driver_->ok()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    }
    ASSERT_TRUE(ca_.ok());
    cert_ = std::make_unique<qiv::test::EnvScope>("SSL_CERT_FILE", ca_.path());
    ASSERT_TRUE(analytics_.Start("127.0.0.1"));
    analytics_.SetTrackIdAnswer("{\"code\":0,\"data\":\"trk-5\"}");
    // The maker's mark in the name: the run reports to the analytics server.
    spec_.product_name = "Reelix Nodewise";
    spec_.server_host = platform_.Root();
    spec_.main_url = PackageUrl("local_copy_of_main.exe");  // the server's address wins
    const std::string at = "127.0.0.1:" + std::to_string(analytics_.port());
    spec_.extra = "<AnalyticsServer>" + at + "</AnalyticsServer><ProdWebServer>" + at + "</ProdWebServer>";
  }
  void TearDown() override {
    analytics_.Stop();
    ProgramMachine::TearDown();
  }

 public:
  // The packages on the CDN, the installers' settings and the runtime XML
  // naming the main package with its digest (and the dependent, when there
  // is one).
  void Arrange(bool with_dependent, const std::string& dependent_force = "true") {
    MakePackage(main_);
    // The installed product is a copy of the test installer that records its start.
    ASSERT_TRUE(installers_->Configure(main_.file, "exe=Nodewise.bin\nexe_target=" +
                                                       qiv::testing::TestInstallerPath() + "\n"));
    ASSERT_TRUE(installers_->Configure("Nodewise.bin", "role=product\n"));
    if (with_dependent) {
      MakePackage(dep_);
      ASSERT_TRUE(installers_->Configure(dep_.file, "exe=lumen.bin\n"));
      spec_.dependents = {qiv::test::Dep(501, "Lumen", "lumen.bin", PackageUrl(dep_.file), dependent_force)};
    }
    SetRuntime(PackageUrl(main_.file));
  }
  // The main package at `rate` bytes per second per connection.
  void SlowDownloads(int64_t rate = 256 << 10) {
    qiv::testing::CdnRule slow;
    slow.rate = rate;
    ASSERT_TRUE(cdn_.SetRule("*", "/pkg/" + main_.file, slow));
  }
  void SetRuntime(const std::string& main_url) {
    platform_.SetRuntimeXml(qiv::testing::RuntimeXml("<version>5.1.0.2</version><download_url>" + main_url +
                                                     "</download_url><md5>" + main_.md5 + "</md5>"));
  }
  // The program with the product; unattended runs get "Unattended=1" and `args`.
  std::vector<std::string> Command(const std::vector<std::string>& args = {}) {
    std::vector<std::string> command = {Program(QIV_BINARY, spec_)};
    if (kWindowRuns) return command;
    command.push_back("Unattended=1");
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }

  // The window's title and the log line of a page on the screen (1 home,
  // 2 progress, 3 finished).
  static constexpr const char* kTitle = "Reelix Nodewise";
  static std::string PageShown(int page) { return " - QivWnd page shown, page=[" + std::to_string(page) + "]."; }
  fs::path LogFile() const { return temp() / "qvQIV.log"; }
  // Waits for the line in the current log.
  bool WaitLog(const std::string& text) {
    std::string why;
    bool found = qiv::drive::WaitForText(LogFile().string(), text, kStepLimit, &why);
    EXPECT_TRUE(found) << why;
    return found;
  }
  // The window is up with its home page; the user clicks Install.
  bool StartInWindow() {
    qiv::drive::ScreenRect r;
    if (!driver_->WaitWindow(kTitle, kStepLimit, &r) || !WaitLog(PageShown(1))) {
      ADD_FAILURE() << driver_->error();
      return false;
    }
    EXPECT_EQ(r.width, 640);  // 440 high, or more with the extension area open
    return Click("Btn_Install");
  }
  bool Click(const std::string& control) {
    bool clicked = driver_->Click(kTitle, control, -1, "", kStepLimit);
    EXPECT_TRUE(clicked) << driver_->error();
    return clicked;
  }
  bool Answer(const std::string& caption, const std::string& button) {
    bool answered = driver_->Answer(caption, button, kStepLimit);
    EXPECT_TRUE(answered) << driver_->error();
    return answered;
  }
  // The finished page: the user starts the product, or closes the window
  // and confirms the question.
  bool FinishInWindow(bool run) {
    if (!WaitLog(PageShown(3))) return false;
    if (run) return Click("Btn_Run");
    return Click("Caption_Close") && Answer("Information", "OK");
  }
  // A run expected to install: unattended, or in the window from Install
  // (unless `resumed`: an interrupted run downloads at once) to the close
  // button. Its exit code.
  int RunToTheEnd(const std::vector<std::string>& command, bool resumed = false) {
    if (!kWindowRuns) {
      qiv::test::RunResult r = qiv::test::RunProgram(command);
      EXPECT_EQ(r.code, 0) << r.out << r.err;
      return r.code;
    }
    qiv::test::RunningProgram program(command);
    if (!program.started()) return -1;
    qiv::drive::ScreenRect r;
    bool ok = resumed ? driver_->WaitWindow(kTitle, kStepLimit, &r) : StartInWindow();
    EXPECT_TRUE(ok) << driver_->error();
    if (!ok || !FinishInWindow(false)) return -1;  // the program is killed
    return program.Wait();
  }

  // The analytics events in arrival order: "startup", then the page states.
  std::vector<std::string> Events() {
    std::vector<std::string> events;
    for (const std::string& r : analytics_.AcceptedRecords()) {
      nlohmann::json j = nlohmann::json::parse(r, nullptr, false);
      if (j.is_discarded()) {
        events.push_back("?");
        continue;
      }
      if (j.value("event", "") == "downloader_startup") {
        events.push_back("startup");
      } else {
        events.push_back(j["properties"].value("page_status", j.value("event", "?")));
      }
    }
    return events;
  }
  // The program log of every run so far (the current file and its backups);
  // the fork instance's is "qvForkQIV.log".
  std::string Log(const std::string& name = "qvQIV.log") {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(temp())) {
      if (e.path().filename().string().rfind(name, 0) == 0) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::string log;
    for (const fs::path& f : files) log += qiv::test::ReadAll(f);
    return log;
  }
  // The body bytes the CDN sent for a package, over every request.
  int64_t Served(const Package& p) {
    int64_t bytes = 0;
    for (const auto& r : cdn_.Requests()) {
      if (r.method == "GET" && r.path == "/pkg/" + p.file) bytes += r.body_bytes;
    }
    return bytes;
  }
  int64_t SizeOf(const Package& p) {
    return static_cast<int64_t>(fs::file_size(fs::path(cdn_.root()) / "pkg" / p.file));
  }
  // After the run: the record the platform server received (it is posted
  // before the program ends), else the copy saved in the temporary folder.
  std::string RunRecord() {
    if (std::string posted = Record("4711"); !posted.empty()) return posted;
    for (const auto& e : fs::directory_iterator(temp())) {
      if (e.path().filename().string().rfind("QIV_4711_T", 0) == 0) return qiv::test::ReadAll(e.path());
    }
    return std::string();
  }
  // What the main package's partial file holds so far, by its resume record
  // (the engine rewrites it every 100 ms; the CDN's byte counts come only
  // when a request ends).
  fs::path Partial() const { return ConfigFolder() / (main_.file + ".~P2S"); }
  int64_t KeptBytes() const {
    int64_t bytes = 0;
    for (const auto& [a, b] : KeptRanges(Partial())) bytes += b - a + 1;
    return bytes;
  }
  fs::path InstallFolder() const { return sysroot() / "opt/Tessarin/Reelix Nodewise"; }
  // The maker's key, pinned in the product; runtime XMLs signed with it,
  // issued a minute ago (issued_) and valid for an hour.
  void PinMakerKey() { spec_.extra += "<TrustKeys><Key>" + maker_.Public().Text() + "</Key></TrustKeys>"; }
  std::string SignRuntime(const std::string& xml) {
    issued_ = platform::Now() - 60;
    return support::MakeRuntimeSignature(maker_, "4711", issued_, issued_ + 3600, xml);
  }
  std::string Sha256Of(const Package& p) {
    std::wstring path = platform::Utf8ToWideString(cdn_.root() + "/pkg/" + p.file);
    return platform::WideToUtf8String(GetFileDigests(path, DigestSet::kMd5AndSha256).sha256);
  }
  fs::path ConfigFolder() const { return sysroot() / "var/lib/Tessarin"; }

  std::unique_ptr<qiv::drive::WindowDriver> driver_;  // window runs
  qiv::testing::TrustedTestCa ca_;
  std::unique_ptr<qiv::test::EnvScope> cert_;
  qiv::testing::AnalyticsTestServer analytics_;
  qiv::test::ProductSpec spec_;
  Package main_ = Pkg("Nodewise_setup.exe", "5.1.0.2", 2 << 20);
  Package dep_ = Pkg("lumen_setup.exe", "2.0.0.1", 0);
  Package fork_ = Pkg("tidy_setup.exe", "1.0.0.1", 0);
  Package other_ = Pkg("Nodewise_other.exe", "5.1.0.2", 1 << 20);
  support::PrivateKey maker_ = *support::PrivateKey::Generate();
  int64_t issued_ = 0;
};

enum Modes : unsigned { kUnattended = 1, kWindow = 2, kBoth = 3 };

// One run with a fault, and what it must leave.
struct Case {
  std::string name;
  unsigned modes = kBoth;
  // Packages, rules, installer settings and faults, before the run.
  std::function<void(SetupRunTest&)> arrange;
  // While the program runs (it is watched through its output and the servers).
  std::function<void(SetupRunTest&, qiv::test::RunningProgram&)> during;
  std::vector<std::string> args;  // unattended runs; "{root}" stands for the scratch machine's folder
  int exit_code = 0;              // unattended runs; the window's run always ends with 0
  std::string last_line;          // unattended runs: the start of the summary line
  // The window run: the message boxes (caption, button) answered in this
  // order, and how the finished page is left (when the product is installed):
  // Start Now, or the close button and OK.
  std::vector<std::pair<std::string, std::string>> answers;
  bool run_product = false;
  // The record's fields (window_closetype: the window run's, when it
  // differs; no downstate: the case's check judges it).
  std::string downstate, installstate, closetype, window_closetype;
  bool installed = false;
  bool reported = true;  // false: the run ended before anything was reported
  std::vector<std::string> events;  // analytics events that must be there, in this order
  std::vector<std::string> log;     // log lines (parts) that must be there
  std::vector<std::string> window_log;  // the window run's, instead, when it has others
  // Anything else to check.
  std::function<void(SetupRunTest&, const std::string& record)> check;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// Whether `events` holds `wanted` in that order (others may come between).
bool InOrder(const std::vector<std::string>& events, const std::vector<std::string>& wanted) {
  size_t at = 0;
  for (const std::string& e : events) {
    if (at < wanted.size() && e == wanted[at]) ++at;
  }
  return at == wanted.size();
}

class SetupRun : public SetupRunTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SetupRun, EndsAsItShould) {
  const Case& c = GetParam();
  c.arrange(*this);
  if (HasFatalFailure()) return;
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(WithRoot(arg, root()));
  qiv::test::RunningProgram program(Command(args));
  ASSERT_TRUE(program.started());
  if (kWindowRuns) {
    ASSERT_TRUE(StartInWindow());
  }
  if (c.during) c.during(*this, program);
  if (HasFatalFailure()) return;
  if (kWindowRuns) {
    for (const auto& [caption, button] : c.answers) {
      ASSERT_TRUE(Answer(caption, button)) << caption;
    }
    if (c.installed) {
      ASSERT_TRUE(FinishInWindow(c.run_product));
    }
  }
  int code = program.Wait();
  std::string out = program.Out(), err = program.Err();
  std::string log = Log();
  if (kWindowRuns) {
    EXPECT_EQ(code, 0) << err;
    EXPECT_NE(log.find(" - MessageLoop end\r\n"), std::string::npos);
  } else {
    EXPECT_EQ(code, c.exit_code) << out << err;
    // The output: progress lines, then the summary (on standard output after
    // a success, else on standard error).
    std::string last;
    std::istringstream lines(c.exit_code == 0 ? out : err);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) last = line;
    }
    EXPECT_EQ(last.rfind(c.last_line, 0), 0u) << last;
    EXPECT_EQ(qiv::test::Occurrences(out + err, "(exit code "), 1u) << out << err;  // a fork instance says nothing
    EXPECT_NE(last.find("(exit code " + std::to_string(c.exit_code) + "); log: " + temp().string() + "/qvQIV.log"),
              std::string::npos)
        << last;
    std::istringstream progress(out);
    for (std::string line; std::getline(progress, line);) {
      if (line.rfind("done: ", 0) == 0) continue;
      EXPECT_EQ(line.rfind("progress ", 0), 0u) << line;
    }
    EXPECT_NE(log.find(" - unattended setup.\r\n"), std::string::npos);
    EXPECT_NE(log.find(" - unattended setup end, exit code=[" + std::to_string(c.exit_code) + "].\r\n"),
              std::string::npos);
  }
  for (const std::string& part : kWindowRuns && !c.window_log.empty() ? c.window_log : c.log) {
    EXPECT_NE(log.find(part), std::string::npos) << part;
  }

  std::string record = RunRecord();
  if (!c.reported) {
    EXPECT_EQ(record, "");
    EXPECT_TRUE(analytics_.AcceptedRecords().empty());
    if (c.check) c.check(*this, record);
    return;
  }
  ASSERT_NE(record, "");
  if (!c.downstate.empty()) {
    EXPECT_EQ(RecordField(record, "downstate"), c.downstate);
  }
  EXPECT_EQ(RecordField(record, "installstate"), c.installstate);
  EXPECT_EQ(RecordField(record, "closetype"),
            kWindowRuns && !c.window_closetype.empty() ? c.window_closetype : c.closetype);
  EXPECT_EQ(RecordField(record, "isjoinexp"), "1");
  EXPECT_EQ(fs::exists(InstallFolder() / "Nodewise.bin"), c.installed);
  EXPECT_EQ(fs::exists(ConfigFolder() / "QIV_DOWNTASK_4711.xml"), !c.installed);  // kept for the next run

  std::vector<std::string> events = Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "startup");
  EXPECT_EQ(events.back(), "exit");
  EXPECT_TRUE(InOrder(events, c.events)) << ::testing::PrintToString(events);
  if (c.check) c.check(*this, record);
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  {
    Case c;
    c.name = "AProductAndItsDependent";
    c.arrange = [](SetupRunTest& t) { t.Arrange(true); };
    c.last_line = "done: Reelix Nodewise installed in ";
    c.run_product = true;  // the window's user clicks Start Now
    c.downstate = "1000", c.installstate = "2000", c.closetype = "4", c.window_closetype = "0", c.installed = true;
    c.events = {"begin_download", "finish_download", "begin_install", "install_finish", "exit"};
    c.window_log = {" - OnClick install.", " - QivWnd Install success.", " - OnClick run.",
                    " - QivWnd CloseQIV, page=[3]."};
    c.check = [](SetupRunTest& t, const std::string& record) {
      EXPECT_EQ(t.installers_->Installs(t.dep_.file).size(), 1u);
      EXPECT_EQ(t.installers_->Installs(t.main_.file).size(), 1u);
      EXPECT_EQ(RecordField(record, "bindtasks"), "501,1");
      EXPECT_EQ(RecordField(record, "qivtrackid"), "trk-5");
      if (kWindowRuns) {  // started for the user
        EXPECT_TRUE(qiv::test::WaitUntil([&] { return t.Runs("started", "Nodewise.bin").size() == 1; }));
      } else {  // nobody asked to start the product
        EXPECT_TRUE(t.Runs("started", "Nodewise.bin").empty());
      }
    };
    cases.push_back(c);
  }
  {
    // A dependent for the fork instance, agreed to on the command line (the
    // window's user leaves its box ticked): the fork instance is started
    // (unattended too after an unattended run), installs it and reports it;
    // an unattended one prints nothing into the parent's output.
    Case c;
    c.name = "AForkInstanceDependent";
    c.arrange = [](SetupRunTest& t) {
      t.Arrange(false);
      t.MakePackage(t.fork_);
      ASSERT_TRUE(t.installers_->Configure(t.fork_.file, "exe=tidy.bin\n"));
      t.spec_.dependents = {qiv::test::Dep(502, "Tidy", "tidy.bin", t.PackageUrl(t.fork_.file), "true", "1")};
    };
    c.args = {"AgreeExtInstall=1"};
    c.last_line = "done: ";
    c.downstate = "1000", c.installstate = "2000", c.closetype = "4", c.installed = true;
    c.events = {"begin_download", "install_finish"};
    c.check = [](SetupRunTest& t, const std::string&) {
      ASSERT_TRUE(t.platform_.WaitForTrackRecords(2));
      std::string fork = t.Record("502");
      EXPECT_EQ(RecordField(fork, "closetype"), "0");
      EXPECT_EQ(RecordField(fork, "installstate"), "2000");
      EXPECT_EQ(t.installers_->Installs(t.fork_.file).size(), 1u);
      // The fork instance's own log says how it ran.
      const std::string end = kWindowRuns ? " - QivWnd CloseQIV" : " - unattended setup end, exit code=[0].";
      EXPECT_TRUE(qiv::test::WaitUntil([&] { return t.Log("qvForkQIV.log").find(end) != std::string::npos; }));
    };
    cases.push_back(c);
  }
  {
    // The CDN cuts the connections after 256 KiB each until three were cut
    // and the test lifts the rule: the download goes on from what it had.
    Case c;
    c.name = "CdnResets";
    c.arrange = [](SetupRunTest& t) {
      t.main_.pad = 6 << 20;
      t.Arrange(false);
      qiv::testing::CdnRule reset;
      reset.reset_after = 256 << 10;
      ASSERT_TRUE(t.cdn_.SetRule("*", "/pkg/" + t.main_.file, reset));
    };
    c.during = [](SetupRunTest& t, qiv::test::RunningProgram&) {
      ASSERT_TRUE(qiv::test::WaitUntil([&] {
        int resets = 0;
        for (const auto& r : t.cdn_.Requests()) {
          resets += r.path == "/pkg/" + t.main_.file && r.body_bytes == (256 << 10);
        }
        return resets >= 3;
      }));
      ASSERT_TRUE(t.cdn_.SetRule("*", "/pkg/" + t.main_.file, qiv::testing::CdnRule()));
    };
    c.last_line = "done: ";
    c.downstate = "1000", c.installstate = "2000", c.closetype = "4", c.installed = true;
    c.events = {"begin_download", "finish_download", "install_finish"};
    c.log = {" - socket, receive failed!"};
    c.check = [](SetupRunTest& t, const std::string&) {
      // Resumed, not started over: well under twice the file went out.
      EXPECT_LT(t.Served(t.main_), t.SizeOf(t.main_) * 3 / 2);
      EXPECT_EQ(t.installers_->Installs(t.main_.file).size(), 1u);
    };
    cases.push_back(c);
  }
  {
    // The CDN serves other bytes of the right size: the digest check fails,
    // the file is thrown away; a later attempt gets the right file. (The
    // right file goes back once the first failure is in the log; on a loaded
    // machine the engine's next attempt may come before that and fail too.)
    Case c;
    c.name = "AnMd5MismatchThenTheRightFile";
    c.arrange = [](SetupRunTest& t) {
      t.Arrange(false);
      fs::copy_file(fs::path(t.cdn_.root()) / "pkg" / t.main_.file, t.root() / "right.exe");
      std::string wrong = qiv::test::ReadAll(t.root() / "right.exe");
      for (size_t i = wrong.size() / 2; i < wrong.size(); i += 4096) wrong[i] = static_cast<char>(~wrong[i]);
      ASSERT_TRUE(t.cdn_.WriteFile("/pkg/" + t.main_.file, wrong));
    };
    c.during = [](SetupRunTest& t, qiv::test::RunningProgram&) {
      ASSERT_TRUE(qiv::test::WaitUntil(
          [&] { return t.Log().find(" - handle download finished, check file md5 failed!") != std::string::npos; }));
      ASSERT_TRUE(t.cdn_.WriteFile("/pkg/" + t.main_.file, qiv::test::ReadAll(t.root() / "right.exe")));
    };
    c.last_line = "done: ";
    c.downstate = "1000", c.installstate = "2000", c.closetype = "4", c.installed = true;
    c.events = {"begin_download", "finish_download", "install_finish"};
    c.check = [](SetupRunTest& t, const std::string&) {
      EXPECT_GE(qiv::test::Occurrences(t.Log(), " - handle download finished, check file md5 failed!"), 1u);
      std::vector<qiv::testing::InstallerRun> installs = t.installers_->Installs(t.main_.file);
      EXPECT_EQ(installs.size(), 1u);  // only the right file ran
    };
    cases.push_back(c);
  }
  // A dependent whose installer always fails: eight silent retries, the
  // last one, then the end; the product is never installed. An optional
  // one ends the run too: once retried, a package must install. (The
  // product downloads slowly, so that the optional one's first failure is
  // retried before the product could be installed.)
  for (const bool forced : {true, false}) {
    Case c;
    c.name = forced ? "AFailingForcedDependent" : "AFailingOptionalDependentOnceRetried";
    c.arrange = [forced](SetupRunTest& t) {
      t.Arrange(true, forced ? "true" : "false");
      ASSERT_TRUE(t.installers_->Configure(t.dep_.file, "exit=3\n"));
      if (!forced) t.SlowDownloads(32 << 10);
    };
    c.exit_code = 2;
    c.last_line = "failed: Reelix Nodewise could not be installed";
    c.answers = {{"Warning", "Retry"}, {"Information", "Cancel"}};  // the eighth failure, then the web download
    c.installstate = "2005", c.closetype = "8";  // the product never started installing
    c.events = {"begin_download", "begin_install"};
    c.log = {" - headless setup OnInstall, last retry failed!\r\n"};
    c.window_log = {" - QivWnd OnInstall, max retry.", " - QivWnd OnInstall, last retry failed!\r\n"};
    c.check = [](SetupRunTest& t, const std::string& record) {
      EXPECT_EQ(t.installers_->Installs(t.dep_.file).size(), 10u);
      EXPECT_TRUE(t.installers_->Installs(t.main_.file).empty());
      EXPECT_NE(RecordField(record, "remark1").find("{\"retry\":8}"), std::string::npos);
      const std::string log = t.Log();
      EXPECT_EQ(log.find(" - QivWnd OnInstall, open web download."), std::string::npos);  // the user said Cancel
      // The product's download goes on meanwhile; on a slow machine (its
      // digest under ThreadSanitizer takes seconds) the tenth failure can
      // end the run before it is done: the run then reports a stopped
      // download. A download stopped before it finished logs its state.
      bool cut_short = false;
      for (const char* state : {"idle", "examining", "transferring", "verifying", "retry pause"}) {
        const std::string line = std::string(" - download state=[") + state + "] -> [stopped].";
        cut_short = cut_short || log.find(line) != std::string::npos;
      }
      EXPECT_EQ(RecordField(record, "downstate"), cut_short ? "1015" : "1000");
    };
    cases.push_back(c);
  }
  {
    // An address the engine cannot use: every try fails at once, the run
    // ends as a download failure.
    Case c;
    c.name = "ADownloadThatNeverSucceeds";
    c.arrange = [](SetupRunTest& t) {
      t.Arrange(false);
      t.SetRuntime("ftp://127.0.0.2/pkg/" + t.main_.file);
    };
    c.exit_code = 1;
    c.last_line = "failed: a download of Reelix Nodewise's setup did not succeed after its retries";
    c.answers = {{"Warning", "Retry"}, {"Information", "Cancel"}};
    c.downstate = "1005", c.installstate = "2005", c.closetype = "8";
    c.events = {"begin_download"};
    c.log = {" - headless setup OnFinished, last retry failed!\r\n"};
    c.window_log = {" - QivWnd OnFinished, max retry.", " - QivWnd OnFinished, last retry.",
                    " - QivWnd OnFinished, last retry failed!\r\n"};
    c.check = [](SetupRunTest& t, const std::string&) {
      EXPECT_TRUE(t.installers_->Installs(t.main_.file).empty());
      EXPECT_EQ(t.Log().find(" - QivWnd OnFinished, open web download."), std::string::npos);  // the user said Cancel
    };
    cases.push_back(c);
  }
  {
    // No platform server: the product's own address, no digest; the record
    // cannot be posted and stays as the saved copy.
    Case c;
    c.name = "NoPlatformServer";
    c.arrange = [](SetupRunTest& t) {
      t.Arrange(false);
      t.spec_.main_url = t.PackageUrl(t.main_.file);
      t.platform_.Stop();
    };
    c.last_line = "done: ";
    c.downstate = "1000", c.installstate = "2000", c.closetype = "4", c.installed = true;
    c.events = {"begin_download", "install_finish"};
    c.log = {" - BuildProductAndDepentTask, use local x86 down url.\r\n"};
    // No answer, no banner: the window shows its placeholder at once.
    c.window_log = {c.log[0], " - QivWnd Download, banner url=[].\r\n"};
    c.check = [](SetupRunTest& t, const std::string& record) {
      EXPECT_TRUE(t.platform_.TrackRecords().empty());
      EXPECT_EQ(RecordField(record, "serverxmlmd5"), "");
    };
    cases.push_back(c);
  }
  {
    // SIGTERM during the download: cancelled, reported, and what was
    // downloaded stays for the next run.
    Case c;
    c.name = "CancelledBySigterm";
    c.arrange = [](SetupRunTest& t) {
      t.main_.pad = 8 << 20;
      t.Arrange(false);
      t.SlowDownloads();
    };
    c.during = [](SetupRunTest& t, qiv::test::RunningProgram& program) {
      ASSERT_TRUE(qiv::test::WaitUntil([&] { return t.KeptBytes() >= t.SizeOf(t.main_) / 20; }));
      ASSERT_TRUE(program.Signal(SIGTERM));
    };
    c.exit_code = 3;
    c.last_line = "cancelled: Reelix Nodewise's setup was stopped";
    // The window closes as the system's close command would.
    c.downstate = "1015", c.installstate = "2005", c.closetype = "1", c.window_closetype = "2";
    c.events = {"begin_download"};
    c.log = {" - signal 15, stopping.\r\n"};
    c.window_log = {" - QivWnd close request, page=[2].", " - QivWnd CloseQIV, page=[2]."};
    c.check = [](SetupRunTest& t, const std::string&) {
      EXPECT_TRUE(fs::exists(t.Partial()));
      EXPECT_TRUE(t.installers_->Installs(t.main_.file).empty());
    };
    cases.push_back(c);
  }
  // An install folder that cannot be made, or that the installers cannot
  // take (relative: it would land wherever an installer runs; a double
  // quote: it would end their quoted /DIR="..." switch early), ends the run
  // before any download, and nothing is made.
  // The window's user types the folder into the window: the folder checks
  // are the window tests' (tests/ui), with the error box answered in-process.
  const struct {
    const char* name;
    std::string folder;  // as given
    std::string made;    // where it would have been made ("{root}": the scratch machine's folder)
  } folders[] = {
      {"AnInstallFolderThatCannotBeMade", "/proc/no/such/folder", ""},
      {"ARelativeInstallFolder", "qiv-relative-install-folder/Apps", "qiv-relative-install-folder"},
      {"AnInstallFolderHoldingADoubleQuote", "{root}/a\"b /DIR=\"/tmp", "{root}/a\"b /DIR=\""},
  };
  for (const auto& f : folders) {
    Case c;
    c.name = f.name;
    c.modes = kUnattended;
    c.arrange = [](SetupRunTest& t) {
      t.Arrange(false);
    };
    c.args = {"InstallPath=" + f.folder};
    c.exit_code = 2;
    c.last_line = "failed: Reelix Nodewise could not be installed";
    c.reported = false;  // no task list yet: nothing to report
    c.log = {" - install path no exist.\r\n"};
    c.check = [made = f.made](SetupRunTest& t, const std::string&) {
      EXPECT_EQ(t.Served(t.main_), 0);
      if (made.empty()) return;
      const std::string path = WithRoot(made, t.root());
      EXPECT_FALSE(fs::exists(path)) << path;  // a relative one: the run's working folder is the test's
    };
    cases.push_back(c);
  }
  // A product that pins its maker's key: a signed answer is taken, with the
  // SHA-256 it names checked on the finished package; an answer changed on
  // the way is refused and the product's own address is used.
  {
    Case c;
    c.name = "ASignedProduct";
    c.modes = kUnattended;
    c.arrange = [](SetupRunTest& t) {
      t.Arrange(false);
      t.PinMakerKey();
      const std::string xml = qiv::testing::RuntimeXml(
          "<version>5.1.0.2</version><download_url>" + t.PackageUrl(t.main_.file) + "</download_url><md5>" +
          t.main_.md5 + "</md5><sha256>" + t.Sha256Of(t.main_) + "</sha256>");
      t.platform_.SetRuntimeXml(xml);
      t.platform_.SetRuntimeSignature(t.SignRuntime(xml));
    };
    c.last_line = "done: Reelix Nodewise installed in ";
    c.downstate = "1000", c.installstate = "2000", c.closetype = "4", c.installed = true;
    c.events = {"begin_download", "install_finish"};
    c.log = {" - LoadServerXml, signature accepted, key=[", " - handle download finished, check file sha256\r\n"};
    c.check = [](SetupRunTest& t, const std::string& record) {
      const std::string remark = RecordField(record, "remark1");
      EXPECT_NE(remark.find("{\"runtimesig\":\"accepted\"}"), std::string::npos) << remark;
      EXPECT_NE(remark.find("{\"matchsha256_4711\":1}"), std::string::npos) << remark;
      EXPECT_EQ(NewestAcceptedIssue(L"4711"), t.issued_);
    };
    cases.push_back(c);
  }
  {
    Case c;
    c.name = "ASignedProductRefusesAChangedAnswer";
    c.modes = kUnattended;
    c.arrange = [](SetupRunTest& t) {
      t.Arrange(false);
      t.PinMakerKey();
      t.spec_.main_url = t.PackageUrl(t.main_.file);  // the product's own address
      t.MakePackage(t.other_);
      const std::string signed_xml = qiv::testing::RuntimeXml(
          "<version>5.1.0.2</version><download_url>" + t.PackageUrl(t.main_.file) + "</download_url><md5>" +
          t.main_.md5 + "</md5>");
      // On the way the answer came to name another package, with its digest.
      t.platform_.SetRuntimeXml(qiv::testing::RuntimeXml("<version>5.1.0.2</version><download_url>" +
                                                         t.PackageUrl(t.other_.file) + "</download_url><md5>" +
                                                         t.other_.md5 + "</md5>"));
      t.platform_.SetRuntimeSignature(t.SignRuntime(signed_xml));
    };
    c.last_line = "done: Reelix Nodewise installed in ";
    c.downstate = "1000", c.installstate = "2000", c.closetype = "4", c.installed = true;
    c.events = {"begin_download", "install_finish"};
    c.log = {" - LoadServerXml, runtime configuration refused: signature bad signature",
             " - BuildProductAndDepentTask, use local x86 down url."};
    c.check = [](SetupRunTest& t, const std::string& record) {
      EXPECT_EQ(t.Served(t.other_), 0);
      EXPECT_EQ(t.installers_->Installs(t.main_.file).size(), 1u);
      EXPECT_TRUE(t.installers_->Installs(t.other_.file).empty());
      const std::string remark = RecordField(record, "remark1");
      EXPECT_NE(remark.find("{\"runtimesig\":\"bad signature\"}"), std::string::npos) << remark;
      EXPECT_FALSE(NewestAcceptedIssue(L"4711").has_value());
    };
    cases.push_back(c);
  }
  return cases;
}

// The cases of this program's mode.
std::vector<Case> CasesOfThisMode() {
  std::vector<Case> cases;
  for (Case& c : Cases()) {
    if (c.modes & (kWindowRuns ? kWindow : kUnattended)) cases.push_back(std::move(c));
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, SetupRun, ::testing::ValuesIn(CasesOfThisMode()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Killed during the download (no chance to report or tidy up), then run
// again: the second run resumes from the partial file and does not fetch
// again what the first one had written. Meanwhile a second setup of the
// same product does not start.
TEST_F(SetupRunTest, AfterSigkillTheNextRunResumes) {
  main_.pad = 8 << 20;
  Arrange(false);
  // About 30 s for the whole file over six connections. On a loaded machine
  // the record was first seen holding 2-7 MB and the second setup below took
  // up to 9 s; at 256 KiB/s the download then ended before the kill, and
  // there was nothing left to resume.
  SlowDownloads(64 << 10);
  std::vector<std::string> command = Command();
  const fs::path partial = Partial();
  int64_t first = 0;
  const int64_t size = SizeOf(main_);
  {
    qiv::test::RunningProgram program(command);
    ASSERT_TRUE(program.started());
    if (kWindowRuns) {
      ASSERT_TRUE(StartInWindow());
    }
    ASSERT_TRUE(qiv::test::WaitUntil([&] { return KeptBytes() >= size / 20; }));
    // A second setup of the same product does not start (a second window
    // one brings the first window forward instead).
    qiv::test::RunResult second = qiv::test::RunProgram(command);
    EXPECT_EQ(second.code, 255) << second.out << second.err;
    if (!kWindowRuns) {
      EXPECT_NE(second.err.find("not started (exit code 255)"), std::string::npos) << second.err;
    }

    // Killed once the partial file's record holds a fifth of the file.
    ASSERT_TRUE(qiv::test::WaitUntil([&] { return KeptBytes() >= size / 5; }));
    ASSERT_TRUE(program.Signal(SIGKILL));
    EXPECT_EQ(program.Wait(), 128 + SIGKILL);
    first = Served(main_);
  }
  ASSERT_TRUE(fs::exists(partial));
  EXPECT_TRUE(platform_.TrackRecords().empty());  // a killed run reports nothing
  std::vector<std::pair<int64_t, int64_t>> kept = KeptRanges(partial);
  int64_t kept_bytes = 0;
  for (const auto& [a, b] : kept) kept_bytes += b - a + 1;
  EXPECT_GT(kept_bytes, size / 10) << "first run " << first << " of " << size;
  EXPECT_LE(kept_bytes, first);

  ASSERT_TRUE(cdn_.Clear());  // the rule and the request log
  EXPECT_EQ(RunToTheEnd(command, true), 0);
  // No range the second run asked for touches what the first one had
  // recorded. (Byte counts alone would not tell: on loopback the CDN hands
  // a connection's whole range to the kernel, so a connection the engine
  // cuts short, like the examining request "bytes=0-", still counts bytes
  // it never read.)
  int ranges = 0;
  for (const auto& r : cdn_.Requests()) {
    if (r.method != "GET" || r.path != "/pkg/" + main_.file) continue;
    long long a = -1, b = -1;
    if (std::sscanf(r.range.c_str(), "bytes=%lld-%lld", &a, &b) != 2 || b <= 1) continue;  // examining, probes
    ++ranges;
    for (const auto& [first_kept, last_kept] : kept) {
      EXPECT_TRUE(b < first_kept || a > last_kept) << r.range << " asks again for " << first_kept << "-" << last_kept;
    }
  }
  EXPECT_GT(ranges, 0);
  EXPECT_TRUE(fs::exists(InstallFolder() / "Nodewise.bin"));
  EXPECT_FALSE(fs::exists(partial));
  std::string record = RunRecord();
  EXPECT_EQ(RecordField(record, "resumedown"), "1");
  EXPECT_EQ(RecordField(record, "installstate"), "2000");
  EXPECT_EQ(RecordField(record, "closetype"), "4");
  EXPECT_NE(Log().find(" - check file resume."), std::string::npos);
}

// The CDN's host name has three addresses; one of them reports another
// size for the package. The setup drops it and downloads from the others.
TEST_F(SetupRunTest, AnAddressWithTheWrongSizeIsDropped) {
  QIV_RUN_IN_MOUNT_NAMESPACE(qiv::testing::PrivateHostsSetup(
      "127.0.0.1 localhost\n127.0.0.2 cdn.nodewise.test\n127.0.0.3 cdn.nodewise.test\n127.0.0.4 cdn.nodewise.test\n"));
  ASSERT_EQ(cdn_.Stop(), 0);
  ASSERT_TRUE(cdn_.Start({"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
  main_.pad = 4 << 20;
  Arrange(false);
  const std::string url = "http://cdn.nodewise.test:" + std::to_string(cdn_.port()) + "/pkg/" + main_.file;
  SetRuntime(url);
  qiv::testing::CdnRule wrong;
  wrong.report_size = SizeOf(main_) + 1000;
  ASSERT_TRUE(cdn_.SetRule("127.0.0.4", "/pkg/" + main_.file, wrong));

  EXPECT_EQ(RunToTheEnd(Command()), 0);
  EXPECT_TRUE(fs::exists(InstallFolder() / "Nodewise.bin"));
  std::string log = Log();
  EXPECT_NE(log.find(" - remove host ip=[127.0.0.4]"), std::string::npos);
  // Only the size probe went to the dropped address; the others served the file.
  std::set<std::string> served_by;
  for (const auto& req : cdn_.Requests()) {
    if (req.method == "GET" && req.path == "/pkg/" + main_.file && req.body_bytes > 2) served_by.insert(req.addr);
  }
  EXPECT_EQ(served_by.count("127.0.0.4"), 0u);
  EXPECT_FALSE(served_by.empty());
  EXPECT_EQ(RecordField(RunRecord(), "installstate"), "2000");
}

#if QIV_WINDOW_RUNS
// The window's own rules for input, with real keys and wheel turns (XTEST)
// sent to the qiv window on the screen: Return and Escape do nothing on any
// page, with the focus on the window or on one of its buttons; the wheel
// scrolls the web views (licence view, banner) and is swallowed over the
// other controls; Alt+F4 hides the window during the progress and closes it
// on the finished page. The install holds the progress page until the test
// opens a gate file.
class WindowInputTest : public SetupRunTest {
 protected:
  void SetUp() override {
    SetupRunTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(pages_.started());
    Arrange(false);
    ASSERT_TRUE(installers_->Configure(main_.file, "exe=Nodewise.bin\nexe_target=" +
                                                       qiv::testing::TestInstallerPath() +
                                                       "\nwait_for=" + Gate().string() + "\n"));
  }

  fs::path Gate() const { return root() / "gate"; }
  void OpenGate() { qiv::test::WriteAll(Gate(), ""); }
  // Starts the program (its copy's skin gives the places of the controls).
  std::unique_ptr<qiv::test::RunningProgram> Start() {
    program_ = Program(QIV_BINARY, spec_);
    auto running = std::make_unique<qiv::test::RunningProgram>(std::vector<std::string>{program_});
    EXPECT_TRUE(running->started());
    return running;
  }
  // The window's rectangle on the screen once it is `height` high.
  bool WindowOf(int height) {
    qiv::drive::ScreenRect r;
    bool found = qiv::test::WaitUntil([&] { return driver_->WaitWindow(kTitle, kStepLimit, &r) && r.height == height; },
                                      kStepLimit);
    EXPECT_TRUE(found) << "window " << r.width << " x " << r.height << ", not " << height << " high; "
                       << driver_->error();
    return found;
  }
  // The screen point `dx` pixels right of the middle of `control`.
  bool At(const std::string& control, int dx, int* x, int* y) {
    qiv::drive::ScreenRect w, c;
    std::string why;
    if (!driver_->WaitWindow(kTitle, kStepLimit, &w)) {
      ADD_FAILURE() << driver_->error();
      return false;
    }
    if (!qiv::drive::SkinControlRect(program_, control, w.width, w.height, &c, &why)) {
      ADD_FAILURE() << why;
      return false;
    }
    *x = w.x + c.x + c.width / 2 + dx;
    *y = w.y + c.y + c.height / 2;
    return true;
  }
  // Return and Escape with the pointer over the window beside `button`
  // (without a window manager the keys go to the window under the pointer),
  // then again once `button` has the focus: pressed there and let go
  // `away` pixels to the left of its middle, outside it (no click).
  void ReturnAndEscape(const std::string& button, int away) {
    _XDisplay* d = driver_->display();
    int x = 0, y = 0, bx = 0, by = 0;
    ASSERT_TRUE(At(button, -away, &x, &y));
    ASSERT_TRUE(At(button, 0, &bx, &by));
    ASSERT_TRUE(qiv::drive::FakeMotion(d, x, y));
    for (const char* key : {"Return", "Escape"}) ASSERT_TRUE(qiv::drive::FakeKey(d, key));
    ASSERT_TRUE(qiv::drive::FakeMotion(d, bx, by) && qiv::drive::FakeButton(d, 1, true) &&
                qiv::drive::FakeMotion(d, x, y) && qiv::drive::FakeButton(d, 1, false));
    for (const char* key : {"Return", "Escape"}) ASSERT_TRUE(qiv::drive::FakeKey(d, key));
  }
  void AltF4() { ASSERT_TRUE(qiv::drive::FakeKey(driver_->display(), "F4", "Alt_L")); }
  // `notches` turns of the wheel down over the middle of `control`.
  void Wheel(const std::string& control, int notches) {
    int x = 0, y = 0;
    ASSERT_TRUE(At(control, 0, &x, &y));
    for (int i = 0; i < notches; ++i) ASSERT_TRUE(qiv::drive::FakeClick(driver_->display(), x, y, 5));
  }
  // Whether the banner page shown in `view` scrolls under the wheel: a turn,
  // then up to 5 s for the page's report, and again (a view just shown may
  // not take the first turn yet) up to 12 times.
  bool ScrollsUnderTheWheel(const std::string& view) {
    const int before = pages_.Requests("/report/scrolled");
    for (int turn = 0; turn < 12; ++turn) {
      Wheel(view, 1);
      if (qiv::test::WaitUntil([&] { return pages_.Requests("/report/scrolled") > before; }, std::chrono::seconds(5))) {
        return true;
      }
    }
    return false;
  }

  qiv::testing::PageServer pages_;
  std::string program_;
};

// On each page Return and Escape neither press the button with the focus
// nor close the window: on the home page "Install" (a click on the
// extension button after the keys shows that they were handled), during
// the progress "Hide" (whose click is logged; Alt+F4 after the keys hides
// the window, the run goes on and the finished page shows it again) and on
// the finished page "Start Now" (Alt+F4 after the keys ends the run as the
// system close: closetype 2, the product not started).
TEST_F(WindowInputTest, ReturnAndEscapeDoNothingAndAltF4HidesOrCloses) {
  auto program = Start();
  ASSERT_TRUE(WaitLog(PageShown(1)));
  ASSERT_NO_FATAL_FAILURE(ReturnAndEscape("Btn_Install", 200));
  ASSERT_TRUE(Click("Btn_Modify"));
  std::string log;
  ASSERT_TRUE(qiv::test::WaitUntil([&] {
    log = Log();
    return log.find(" - OnClick ext_btn.") != std::string::npos || log.find(" - OnClick install.") != std::string::npos;
  }, kStepLimit));
  EXPECT_EQ(qiv::test::Occurrences(log, " - OnClick install."), 0u);
  EXPECT_EQ(qiv::test::Occurrences(log, PageShown(2)), 0u);
  EXPECT_EQ(qiv::test::Occurrences(log, " - QivWnd CloseQIV"), 0u);

  ASSERT_TRUE(Click("Btn_Install"));
  ASSERT_TRUE(WaitLog(PageShown(2)));
  ASSERT_NO_FATAL_FAILURE(ReturnAndEscape("Btn_Minimal", 150));
  ASSERT_NO_FATAL_FAILURE(AltF4());
  ASSERT_TRUE(driver_->WaitWindowHidden(kTitle, kStepLimit)) << driver_->error();
  log = Log();
  EXPECT_EQ(qiv::test::Occurrences(log, " - OnClick minmal."), 0u);
  EXPECT_EQ(qiv::test::Occurrences(log, " - QivWnd CloseQIV"), 0u);
  EXPECT_EQ(qiv::test::Occurrences(log, PageShown(3)), 0u);
  OpenGate();
  ASSERT_TRUE(WaitLog(PageShown(3)));
  ASSERT_TRUE(WindowOf(440));

  ASSERT_NO_FATAL_FAILURE(ReturnAndEscape("Btn_Run", 200));
  ASSERT_NO_FATAL_FAILURE(AltF4());
  EXPECT_EQ(program->Wait(), 0);
  log = Log();
  EXPECT_EQ(qiv::test::Occurrences(log, " - OnClick run."), 0u);
  EXPECT_EQ(qiv::test::Occurrences(log, " - OnClick close"), 0u);
  EXPECT_NE(log.find(" - QivWnd CloseQIV, page=[3]."), std::string::npos);
  const std::string record = RunRecord();
  EXPECT_EQ(RecordField(record, "closetype"), "2");
  EXPECT_EQ(RecordField(record, "installstate"), "2000");
  EXPECT_TRUE(Runs("started", "Nodewise.bin").empty());
}

// Whatever the folder box shows when the user clicks Install is the folder
// used, with real keys and clicks: the box clicked, all of it selected and
// a new folder with a blank typed over it (it does not exist yet); and,
// in a second run, the folder chooser's answer (Select) with more typed
// after it. The log's path, the folder the installer gets and the product
// in it are the typed ones.
TEST_F(WindowInputTest, TheFolderTypedIntoTheBoxIsTheOneUsed) {
  spec_.extra += "<FoldBottom>0</FoldBottom>";  // as the demo's product: the folder row opens on request
  const fs::path picked = root() / "picked";
  fs::create_directories(picked);
  struct Run {
    bool chooser;      // the chooser's answer first
    fs::path folder;   // what the box shows at Install
  } runs[] = {{false, root() / "typed here/new dir"}, {true, picked / "more room"}};
  for (const Run& run : runs) {
    SCOPED_TRACE(run.folder.string());
    auto program = Start();
    ASSERT_TRUE(WaitLog(PageShown(1)));
    ASSERT_TRUE(WindowOf(440));  // the folder row shows once "Customize Install" is clicked
    ASSERT_TRUE(Click("Btn_Modify"));
    ASSERT_TRUE(WindowOf(536));
    _XDisplay* d = driver_->display();
    int x = 0, y = 0;
    ASSERT_TRUE(At("Edit_InstallFolder", 0, &x, &y));
    if (run.chooser) {
      // The box holds the picked folder; the chooser opens there and its
      // Select answers it (with the trailing "/"); then End and more text.
      ASSERT_TRUE(qiv::drive::FakeClick(d, x, y));
      ASSERT_TRUE(qiv::drive::FakeKey(d, "a", "Control_L"));
      ASSERT_TRUE(qiv::drive::FakeText(d, picked.string()));
      ASSERT_TRUE(driver_->Click(kTitle, "Btn_SelectFolder", 310, "", kStepLimit)) << driver_->error();
      ASSERT_TRUE(Answer("Please select the save path.", "Select"));
      ASSERT_TRUE(driver_->WaitBoxGone("Please select the save path.", kStepLimit)) << driver_->error();
      ASSERT_TRUE(qiv::drive::FakeClick(d, x, y));
      ASSERT_TRUE(qiv::drive::FakeKey(d, "End"));
      ASSERT_TRUE(qiv::drive::FakeText(d, run.folder.filename().string()));
    } else {
      ASSERT_TRUE(qiv::drive::FakeClick(d, x, y));
      ASSERT_TRUE(qiv::drive::FakeKey(d, "a", "Control_L"));
      ASSERT_TRUE(qiv::drive::FakeText(d, run.folder.string()));
    }
    ASSERT_TRUE(Click("Btn_Install"));
    // The second run finds the product of the first: it asks first.
    std::string now;
    ASSERT_TRUE(qiv::test::WaitUntil([&] {
      now = qiv::test::ReadAll(LogFile());
      return now.find(PageShown(2)) != std::string::npos || now.find(" - installed.\r\n") != std::string::npos;
    }, kStepLimit));
    if (now.find(" - installed.\r\n") != std::string::npos) ASSERT_TRUE(Answer("Information", "OK"));
    ASSERT_TRUE(WaitLog(PageShown(2)));
    EXPECT_NE(Log().find(" - install path=[" + run.folder.string() + "]."), std::string::npos) << Log();
    OpenGate();
    ASSERT_TRUE(WaitLog(PageShown(3)));
    ASSERT_TRUE(Click("Btn_Run"));
    EXPECT_EQ(program->Wait(), 0);
    const std::vector<qiv::testing::InstallerRun> installs = installers_->Installs(main_.file);
    ASSERT_FALSE(installs.empty());
    EXPECT_EQ(installs.back().Value("/DIR="), (run.folder / "Tessarin/Reelix Nodewise/").string());
    EXPECT_TRUE(fs::exists(run.folder / "Tessarin/Reelix Nodewise/Nodewise.bin"));
    fs::remove(Gate());
  }
}

// The wheel over the language list and the install folder changes neither
// (the installer gets the language and folder the window opened with);
// over the licence view and over the banner (a page 2000 px tall that tells
// the page server when it scrolls) the page scrolls.
TEST_F(WindowInputTest, TheWheelScrollsOnlyTheWebViews) {
  spec_.extra += "<Url_License>" + pages_.Url("/banner.html") + "</Url_License>";
  platform_.SetRuntimeXml(qiv::testing::RuntimeXml("<version>5.1.0.2</version><download_url>" +
                                                   PackageUrl(main_.file) + "</download_url><md5>" + main_.md5 +
                                                   "</md5><banner_url>" + pages_.Url("/banner.html") +
                                                   "</banner_url>"));
  auto program = Start();
  ASSERT_TRUE(WaitLog(PageShown(1)));
  ASSERT_TRUE(Click("Btn_Modify"));
  ASSERT_TRUE(WindowOf(536));
  ASSERT_NO_FATAL_FAILURE(Wheel("CB_selectlang", 5));
  ASSERT_NO_FATAL_FAILURE(Wheel("Edit_InstallFolder", 5));

  ASSERT_TRUE(Click("Btn_License"));
  ASSERT_TRUE(WindowOf(576));
  ASSERT_TRUE(qiv::test::WaitUntil([&] { return pages_.Requests("/report/loaded") > 0; }))
      << "the licence page was asked for " << pages_.Requests("/banner.html") << " times";
  EXPECT_EQ(pages_.Requests("/report/scrolled"), 0);
  EXPECT_TRUE(ScrollsUnderTheWheel("LicenseIE"));

  ASSERT_TRUE(Click("Btn_Install"));
  ASSERT_TRUE(WaitLog(PageShown(2)));
  ASSERT_TRUE(WaitLog(" - notify_html_roll return success"));  // the banner is shown
  EXPECT_TRUE(ScrollsUnderTheWheel("AdvertisingIE"));

  OpenGate();
  ASSERT_TRUE(WaitLog(PageShown(3)));
  ASSERT_TRUE(Click("Btn_Run"));
  EXPECT_EQ(program->Wait(), 0);
  const std::vector<qiv::testing::InstallerRun> installs = installers_->Installs(main_.file);
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0].Value("/LANG="), "ENG");
  EXPECT_EQ(installs[0].Value("/DIR="), InstallFolder().string() + "/");
  EXPECT_EQ(RecordField(RunRecord(), "selectlang"), "ENG");
}
#endif

#if !QIV_WINDOW_RUNS
// The usage text: every switch and every exit code, without start-up.
TEST(UnattendedUsage, ListsTheSwitchesAndTheExitCodes) {
  qiv::test::RunResult r = qiv::test::RunProgram({QIV_BINARY, "Unattended=1", "--help"});
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* part : {"Unattended=1", "InstallPath=", "AgreeExtInstall=", "StartProduct=1", "Progress=0",
                           "\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  255 "}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
  }
}

#endif

}  // namespace
