// What the setup starts and opens: installers (elevated, waited for, with
// their switches split as Windows splits them), the product and the
// companion product for the desktop user, and web pages through the
// desktop's default handler (a recorder set up as the handler here).
#include "app/process_launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <sstream>
#include <thread>

#include "download/file_digest.h"
#include "download/md5.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "report/track_state.h"
#include "tests/app/setup/setup_fixture.h"
#include "tests/app/startup/log_capture.h"

namespace fs = std::filesystem;
using RecordedRun = qiv::testing::InstallerRun;

namespace {

// Test paths are built as UTF-8, while the launch functions take wide strings.
std::wstring W(const std::string& s) { return platform::Utf8ToWideString(s); }

// Each test gets a scratch machine from SetupMachine and a log capture it has just emptied. The
// helpers make unexecutable installer copies and a fake desktop handler for web pages. TearDown
// removes the environment those helpers and the tests set.
class ProcessLaunchTest : public qiv::test::SetupMachine {
 protected:
  void SetUp() override {
    SetupMachine::SetUp();
    // Drop what setup itself logged, so each test's log checks see only its own lines.
    LogCapture::Get().Take();
  }
  // A test installer saved as a download is: without execute permission.
  std::string Downloaded(const std::string& name) {
    std::string path = (root() / name).string();
    EXPECT_TRUE(qiv::testing::MakeInstallerPackage(path, ""));
    ::chmod(path.c_str(), 0644);
    return path;
  }
  // The desktop's handler of http(s) addresses: a recorder writing
  // "<nanoseconds> <address>" lines.
  fs::path RecordPages() {
    const fs::path record = root() / "pages.txt";
    fs::create_directories(root() / "xdg/data/applications");
    fs::create_directories(root() / "xdg/config");
    // In a desktop entry "%%" is a literal percent sign, so the shell sees date +%s%N. The "sh"
    // before %u fills $0, which makes the address arrive as $1.
    qiv::test::WriteAll(root() / "xdg/data/applications/qiv-pages.desktop",
                        "[Desktop Entry]\nType=Application\nName=pages\nExec=/bin/sh -c 'echo \"$(date +%%s%%N) $1\" >> " +
                            record.string() + "' sh %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    qiv::test::WriteAll(root() / "xdg/config/mimeapps.list",
                        "[Default Applications]\nx-scheme-handler/http=qiv-pages.desktop\n"
                        "x-scheme-handler/https=qiv-pages.desktop\n");
    // Only these folders are searched for handlers. XDG_DATA_DIRS points at a folder that is never
    // created, so no system-wide handler can win over the recorder.
    setenv("XDG_DATA_HOME", (root() / "xdg/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root() / "xdg/none").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root() / "xdg/config").c_str(), 1);
    return record;
  }
  std::vector<std::pair<int64_t, std::string>> Pages(const fs::path& record, size_t count) {
    // Handlers run as separate processes, so the test waits until the record holds at least count
    // lines.
    EXPECT_TRUE(qiv::test::WaitUntil([&] {
      std::string text = qiv::test::ReadAll(record);
      return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count;
    }));
    std::vector<std::pair<int64_t, std::string>> pages;
    std::istringstream in(qiv::test::ReadAll(record));
    std::string line;
    while (std::getline(in, line)) {
      size_t sp = line.find(' ');
      pages.emplace_back(std::stoll(line.substr(0, sp)), line.substr(sp + 1));
    }
    // Each pair sorts on its nanosecond stamp first, so the list follows the order in which pages
    // were opened, even if the recorders' appends land out of order.
    std::sort(pages.begin(), pages.end());
    return pages;
  }
  void TearDown() override {
    // These variables are set by RecordPages and by the product test. Leaving them would change
    // which handler and which user the next test gets.
    for (const char* v : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "SUDO_UID", "SUDO_GID"}) unsetenv(v);
    SetupMachine::TearDown();
  }
};

TEST_F(ProcessLaunchTest, RunExeRunsTheInstallerWithItsSwitchesAndReturnsItsCode) {
  const std::string path = Downloaded("setup.exe");
  ASSERT_TRUE(installers_->Configure("setup.exe", "exit=5\n"));
  const std::wstring params = L"/VERYSILENT /NOPAGE /LANG=ENG /LOG=\"/tmp/a b/QIV-N.log\" /installpath: \"/opt/T/N/\""
                              L" /DIR=\"/opt/T/N/\" /QIVWIN=0 /TOKEN_PRODUCTINSTALL_ARG=/A=1 /B=2";
  EXPECT_EQ(RunExe(W(path), params), 5);
  std::vector<RecordedRun> runs = installers_->Installs("setup.exe");
  ASSERT_EQ(runs.size(), 1u);
  // The switches are split as Windows splits them. Quotes are removed and quoted blanks are kept,
  // so "/installpath:" and its folder become two fields. The token argument "/A=1 /B=2" breaks at
  // its blank.
  EXPECT_EQ(runs[0].fields, (std::vector<std::string>{"/VERYSILENT", "/NOPAGE", "/LANG=ENG", "/LOG=/tmp/a b/QIV-N.log",
                                                      "/installpath:", "/opt/T/N/", "/DIR=/opt/T/N/", "/QIVWIN=0",
                                                      "/TOKEN_PRODUCTINSTALL_ARG=/A=1", "/B=2"}));
  // The tests run as root, so no elevation step stands between the launcher and the installer.
  EXPECT_EQ(runs[0].uid, 0);  // root already: run directly
  std::string log = LogCapture::Get().Take();
  EXPECT_NE(log.find(" - RunExe: \r\n path=[" + path + "] \r\n param=[/VERYSILENT /NOPAGE /LANG=ENG"), std::string::npos);
  EXPECT_NE(log.find(" \r\n hide=[0], block=[1].\r\n"), std::string::npos);
  EXPECT_NE(log.find(" - RunExe ret=[5].\r\n"), std::string::npos);

  // A deleted installer, or a folder in its place: -1 and nothing runs.
  fs::remove(path);
  EXPECT_EQ(RunExe(W(path), L"/VERYSILENT"), -1);
  fs::create_directory(path);
  EXPECT_EQ(RunExe(W(path), L"/VERYSILENT"), -1);
  EXPECT_EQ(installers_->Installs().size(), 1u);
  // This reads the log file on disk, not the capture, so the failure line must have been written
  // to the file itself.
  EXPECT_EQ(qiv::test::ReadAll(LogCapture::Get().folder() + "qvQIV.log").find(" - RunExe failed!") != std::string::npos,
            true);
}

TEST_F(ProcessLaunchTest, AnInstallerThatHangsIsStoppedOnRequestOrAfterTheLimit) {
  const std::string path = Downloaded("stuck.exe");
  ASSERT_TRUE(installers_->Configure("stuck.exe", "hang=1\n"));
  platform::Event stop;
  // Stop is set only once the installer is recorded as running. That way the event interrupts a
  // live process rather than one not yet started.
  std::thread stopper([&] {
    qiv::test::WaitUntil([&] { return installers_->Installs().size() == 1; });
    stop.Set();
  });
  // With a limit of 0, the digest test's installers run to their own exit code, so here only the
  // event ends the run.
  InstallerRun stopped = RunInstaller(W(path), L"/VERYSILENT", stop, 0);
  stopper.join();
  EXPECT_EQ(stopped.code, -1);
  EXPECT_TRUE(stopped.stopped);
  int pid = installers_->Installs()[0].pid;
  // Signal 0 only probes whether the process exists. As root, a failure means no process with that
  // pid remains.
  EXPECT_NE(::kill(pid, 0), 0);  // gone, not left behind

  platform::Event never;
  auto start = std::chrono::steady_clock::now();
  // The event is never set, so only the 300 ms limit can end this run, and the elapsed time must
  // reach it.
  InstallerRun limited = RunInstaller(W(path), L"/VERYSILENT", never, 300);
  EXPECT_TRUE(limited.stopped);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_NE(LogCapture::Get().Take().find(" stopped after ["), std::string::npos);
}

// The installer that runs is the file whose digest was checked: its bytes
// are checked as they are held open for the run, and a link under the
// installer's name is not followed.
TEST_F(ProcessLaunchTest, OnlyTheBytesWhoseDigestIsAcceptedRun) {
  const std::string path = Downloaded("checked.exe");
  ASSERT_TRUE(installers_->Configure("checked.exe", "exit=7\n"));
  // Both digests come from the file itself, so cases can pass the exact, lower-cased or mixed
  // lists built from them.
  const FileDigests file = GetFileDigests(W(path), DigestSet::kMd5AndSha256);
  const std::wstring digest = file.md5;
  ASSERT_EQ(digest.size(), 32u);
  ASSERT_EQ(file.sha256.size(), 64u);
  auto lower = [](std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
  };
  const std::wstring other = L"0123456789ABCDEF0123456789ABCDEF";
  const std::wstring other_sha256(64, L'A');
  platform::Event never;
  // Lists are comma-separated and compared without regard to case. A list whose first entry is
  // empty counts as no current digest. A given SHA-256 decides alone: an MD5 match beside a wrong
  // SHA-256 is refused, and a SHA-256 match beside stale MD5s runs.
  struct Case {
    const char* what;
    AcceptedDigests digests;
    int code;             // -1: refused, nothing runs
    const char* refused;  // the digest named in the refusal
  } cases[] = {
      {"its digest", {digest, L""}, 7, nullptr},
      {"among others", {other + L"," + digest, L""}, 7, nullptr},
      {"written in lower case", {lower(digest), L""}, 7, nullptr},
      {"no digest to check", {L"", L""}, 7, nullptr},
      {"only older digests (checked by version or size)", {L"," + other, L""}, 7, nullptr},
      {"another digest", {other, L""}, -1, "md5"},
      {"other digests", {other + L"," + other, L""}, -1, "md5"},
      {"its MD5 and its SHA-256", {digest, file.sha256}, 7, nullptr},
      {"its SHA-256 alone, in lower case", {L"", lower(file.sha256)}, 7, nullptr},
      {"its SHA-256 beside only older MD5s", {L"," + other, file.sha256}, 7, nullptr},
      {"its MD5 but another SHA-256", {digest, other_sha256}, -1, "sha256"},
      {"another SHA-256 alone", {L"", other_sha256}, -1, "sha256"},
  };
  // This counts the runs expected so far. A refused case must leave the installer's count
  // unchanged, which proves nothing was started.
  size_t runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture::Get().Take();
    EXPECT_EQ(RunInstaller(W(path), L"/VERYSILENT", never, 0, c.digests).code, c.code);
    if (c.code != -1) ++runs;
    EXPECT_EQ(installers_->Installs("checked.exe").size(), runs);
    const std::string log = LogCapture::Get().Take();
    const std::string md5_refusal = " - RunExe, file md5 [" + platform::WideToUtf8String(digest) + "] not accepted!\r\n";
    const std::string sha_refusal =
        " - RunExe, file sha256 [" + platform::WideToUtf8String(file.sha256) + "] not accepted!\r\n";
    const std::string refused = c.refused == nullptr ? "" : c.refused;
    // A refusal logs the file's own digest of the kind that failed. Accepted cases log neither
    // line.
    EXPECT_EQ(log.find(md5_refusal) != std::string::npos, refused == "md5") << log;
    EXPECT_EQ(log.find(sha_refusal) != std::string::npos, refused == "sha256") << log;
  }

  // A link in the installer's place, even to the right bytes, is not run.
  const std::string link = (root() / "linked.exe").string();
  fs::create_symlink(path, link);
  // The link leads to the very bytes whose digests are given, yet the run is refused and the count
  // does not grow.
  EXPECT_EQ(RunInstaller(W(link), L"/VERYSILENT", never, 0, {digest, file.sha256}).code, -1);
  EXPECT_EQ(installers_->Installs().size(), runs);
}

TEST(IsWebAddress, SchemeAndLength) {
  // The http check tolerates blanks around the text, but the https check does not. Schemes are
  // case-sensitive, and a scheme with nothing but blanks after it is no web address.
  struct Case {
    const wchar_t* text;
    bool web;
  } cases[] = {
      {L"http://a", true},     {L"http://", false},        {L"  http://a  ", true}, {L"https://a", true},
      {L"https://", false},    {L" https://a", false},     // the https check looks at the text itself
      {L"HTTP://a", false},    {L"ftp://a/b", false},      {L"file:///etc/passwd", false},
      {L"/opt/x.exe", false},  {L"", false},               {L"http://  ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8String(c.text));
    EXPECT_EQ(IsWebAddress(c.text), c.web);
  }
}

TEST_F(ProcessLaunchTest, JumpPagesThenTheThankYouPageEachWithTheTrackingQuery) {
  const fs::path record = RecordPages();
  QivMgr mgr(nullptr);
  mgr.product.ProductBrand = L"Tessarin";
  mgr.product.ProductID = L"4711";
  mgr.product.Url_Jump = L"http://jump.test/one; HTTP://jump.test/caps;  ;http://jump.test/three?x=1";
  mgr.thanks_url = L"http://thanks.test/t";
  ASSERT_TRUE(OpenJumpPages(mgr));
  std::vector<std::pair<int64_t, std::string>> pages = Pages(record, 3);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].second.rfind("http://jump.test/one?client_sign={", 0), 0u) << pages[0].second;
  EXPECT_NE(pages[0].second.find("&m_nProductID=4711&installtime="), std::string::npos);
  EXPECT_EQ(pages[1].second.rfind("http://jump.test/three?x=1&client_sign={", 0), 0u) << pages[1].second;
  EXPECT_EQ(pages[2].second.rfind("http://thanks.test/t?client_sign={", 0), 0u);
  // Stamps are in nanoseconds, so 250 * 1000000 is 250 ms between the first jump page and the
  // thank-you page.
  EXPECT_GE(pages[2].first - pages[0].first, 250 * 1000000LL);  // about 280 ms after the jump pages
  std::string log = LogCapture::Get().Take();
  EXPECT_NE(log.find(" - jump url=[HTTP://jump.test/caps] is invalid.\r\n"), std::string::npos);
  EXPECT_NE(log.find(" - thanks url=[http://thanks.test/t?client_sign="), std::string::npos);
  EXPECT_EQ(TrackState::Get().Field(L"installpageopencode"), L"42");
  EXPECT_NE(TrackState::Get().Field(L"installpageopentime"), L"");

  // A thank-you page that is not a web address is not opened.
  mgr.product.Url_Jump.clear();
  // A script address and an empty thank-you address both make the call return false when there are
  // no jump pages.
  mgr.thanks_url = L"javascript:alert(1)";
  EXPECT_FALSE(OpenJumpPages(mgr));
  EXPECT_NE(LogCapture::Get().Take().find(" - thanks url=[javascript:alert(1)] is invalid.\r\n"), std::string::npos);
  mgr.thanks_url.clear();
  EXPECT_FALSE(OpenJumpPages(mgr));
}

TEST_F(ProcessLaunchTest, TheWebDownloadPageIsTheRetryAddressAndOnlyAWebAddress) {
  const fs::path record = RecordPages();
  QivMgr mgr(nullptr);
  mgr.product.StartupProduct = L"4711";
  // Without a task whose id matches StartupProduct there is nothing to open, and the call still
  // counts as success.
  EXPECT_TRUE(OpenWebDownload(mgr));  // no such entry: nothing to open
  DownloadTaskEntry e;
  e.task_id = 4711;
  e.url = L"http://cdn.test/cbs_down/Nodewise_cbs_down.exe";
  mgr.SetTasksForTesting({e});
  EXPECT_TRUE(OpenWebDownload(mgr));
  // The address is rewritten before opening: "cbs_down/Nodewise_cbs_down.exe" becomes
  // "retry/Nodewise_retry.exe", so both the folder and the file suffix change.
  EXPECT_EQ(Pages(record, 1)[0].second, "http://cdn.test/retry/Nodewise_retry.exe");
  EXPECT_EQ(TrackState::Get().Field(L"browserdown"), L"1");

  // A local path is refused before any handler is asked, and the refusal is logged.
  e.url = L"/var/lib/Tessarin/Nodewise_setup.exe";
  mgr.SetTasksForTesting({e});
  EXPECT_FALSE(OpenWebDownload(mgr));
  EXPECT_NE(LogCapture::Get().Take().find(" - web download url=[/var/lib/Tessarin/Nodewise_setup.exe] is invalid."),
            std::string::npos);
}

TEST_F(ProcessLaunchTest, TheProductAndTheCompanionRunForTheDesktopUser) {
  // The installed product: a test installer playing the product.
  const fs::path folder = root() / "opt/Tessarin/Nodewise";
  fs::create_directories(folder);
  // The product will run as uid 65534. It needs to reach the folder, and it needs to write to the
  // installers' record folder.
  fs::permissions(root() / "opt", fs::perms::all, fs::perm_options::add);
  ASSERT_TRUE(qiv::testing::MakeInstallerPackage((folder / "Nodewise.bin").string(), ""));
  ASSERT_TRUE(installers_->Configure("Nodewise.bin", "role=product\n"));
  fs::permissions(installers_->dir(), fs::perms::all);
  QivMgr mgr(nullptr);
  mgr.product.StartupProduct = L"4711";
  // StartProduct yields nullopt, not a code, when no task matches StartupProduct.
  EXPECT_EQ(StartProduct(mgr), std::nullopt);  // no such entry
  DownloadTaskEntry e;
  e.task_id = 4711;
  e.exe_path = W((folder / "Nodewise.bin").string());
  e.install_folder = W(folder.string() + "/");
  e.start_args = L"-mode \"two words\"";
  mgr.SetTasksForTesting({e});
  // The desktop user is taken from SUDO_UID and SUDO_GID. The product must run as that user, not
  // as root.
  setenv("SUDO_UID", "65534", 1);
  setenv("SUDO_GID", "65534", 1);
  ASSERT_EQ(StartProduct(mgr), 42);
  ASSERT_TRUE(qiv::test::WaitUntil([&] { return installers_->Runs().size() == 1; }));
  RecordedRun started = installers_->Runs()[0];
  EXPECT_EQ(started.kind, "started");
  EXPECT_EQ(started.uid, 65534);
  // The first recorded field is the folder the product ran in, install_folder without its slash.
  // The quoted argument stays one field.
  EXPECT_EQ(started.fields, (std::vector<std::string>{folder.string(), "-mode", "two words"}));
  EXPECT_EQ(TrackState::Get().Field(L"prodstartcode"), L"42");
  EXPECT_NE(LogCapture::Get().Take().find(" - startup ret=[42]:\r\n product=[" + (folder / "Nodewise.bin").string() +
                                           "] \r\n arg=[-mode \"two words\"] \r\n dir=[" + folder.string() + "/]"),
            std::string::npos);

  // The companion product, found through its registry entry.
  ASSERT_TRUE(qiv::testing::MakeInstallerPackage((folder / "vtr.bin").string(), ""));
  ASSERT_TRUE(installers_->Configure("vtr.bin", "role=product\n"));
  platform::RegKey key;
  // The companion is looked up in the 64-bit registry view. Its InstallName value names the
  // program to start.
  ASSERT_EQ(key.Create(platform::Hive::LocalMachine, L"Software\\Quorvane\\Quorvane Vantor", platform::View::Wow64_64),
            platform::RegStatus::Ok);
  key.SetString(L"InstallName", W((folder / "vtr.bin").string()));
  EXPECT_EQ(StartCompanion(), 42);
  ASSERT_TRUE(qiv::test::WaitUntil([&] { return installers_->Runs().size() == 2; }));
  // The companion gets no working folder of its own, so it runs in the test process's folder. Its
  // only argument is the start mode.
  ASSERT_EQ(installers_->Runs()[1].fields.size(), 2u);  // no working folder of its own: ours
  EXPECT_EQ(installers_->Runs()[1].fields[1], "-startmodel:floatmode");
  EXPECT_EQ(installers_->Runs()[1].uid, 65534);

  // A product that is not there: the shell's "file not found".
  key.SetString(L"InstallName", W((folder / "gone.bin").string()));
  // When InstallName names a missing file, the shell's "file not found" code is returned and also
  // stored as prodstartcode.
  EXPECT_EQ(StartCompanion(), 2);
  EXPECT_EQ(TrackState::Get().Field(L"prodstartcode"), L"2");
}

}  // namespace
