// The task list: which packages are downloaded from where, into which
// folder, in which order, and the run's tracking fields.
#include "app/task_list.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/qiv_mgr.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "report/track_state.h"
#include "tests/app/startup/log_capture.h"
#include "tests/common/test_files.h"

namespace {

// The fields as the record ends up with them: a later value replaces an earlier one.
std::map<std::wstring, std::wstring> Fields(const TrackFieldsOfRun& run) {
  std::map<std::wstring, std::wstring> f;
  for (const auto& [key, value] : run.fields) f[key] = value;
  return f;
}

// A dependent named dep<id> with executable dep<id>.bin and the given 32-bit and optional 64-bit
// addresses; its other fields keep their defaults.
DependentItem Item(const wchar_t* id, const wchar_t* down, const wchar_t* down64 = L"") {
  DependentItem d;
  d.ProductID = id;
  d.ProductName = std::wstring(L"dep") + id;
  d.ProductExe = std::wstring(L"dep") + id + L".bin";
  d.Url_Down = down;
  d.Url_Downx64 = down64;
  return d;
}

// 64-bit packages need a 64-bit system, a 64-bit main address from the product or the server, and
// a 64-bit address on every dependent; if any one is missing, the packages stay at 32 bits.
TEST(TaskListRules, PackageBitness) {
  ProductConfig p;
  ServerConfig s;
  p.Downurl_x64.Url = L"http://cdn.test/x64.exe";
  EXPECT_TRUE(Use64BitPackages(true, p, s));
  EXPECT_FALSE(Use64BitPackages(false, p, s));
  // One dependent without a 64-bit address keeps every package at 32 bits.
  p.Dependent = {Item(L"1", L"a", L"a64"), Item(L"2", L"b")};
  EXPECT_FALSE(Use64BitPackages(true, p, s));
  p.Dependent = {Item(L"1", L"a", L"a64")};
  EXPECT_TRUE(Use64BitPackages(true, p, s));
  // Only a 32-bit address anywhere: 32 bits.
  p.Downurl_x64.Url.clear();
  EXPECT_FALSE(Use64BitPackages(true, p, s));
  // The server's 64-bit address is enough for the main package.
  s.download_url_x64 = L"http://cdn.test/srv64.exe";
  EXPECT_TRUE(Use64BitPackages(true, p, s));
}

// ChooseMainPackage takes the server's address and digests unless the product sets OnlyUseLocalUrl
// to "1" or the server has no address; each SHA-256 follows the address chosen.
TEST(TaskListRules, MainPackageDigestsAndSizes) {
  ProductConfig p;
  p.Downurl = {L"0", L"http://local.test/a.exe"};
  p.Downurl_x64 = {L"0", L"http://local.test/a64.exe"};
  ServerConfig s;
  s.download_url = L"http://srv.test/a.exe";
  s.md5 = L"M";
  s.history_md5_32 = L"H";
  s.download_url_x64 = L"http://srv.test/a64.exe";
  s.md5_64 = L"M64";
  s.filesize = L"123456789012";
  // Each SHA-256 goes with its own address.
  p.Downurl.sha256 = L"PS";
  p.Downurl_x64.sha256 = L"PS64";
  s.sha256 = L"SS";
  s.sha256_64 = L"SS64";
  MainPackage m = ChooseMainPackage(p, s, false);
  EXPECT_EQ(m.sha256, L"SS");
  EXPECT_EQ(ChooseMainPackage(p, s, true).sha256, L"SS64");
  EXPECT_EQ(m.url, L"http://srv.test/a.exe");
  EXPECT_EQ(m.md5 + L"," + m.history_md5, L"M,H");
  // 123456789012 is above 2^32, so the size has to be read into all 64 bits.
  EXPECT_EQ(m.expected_size, 123456789012);
  EXPECT_FALSE(m.local);
  MainPackage m64 = ChooseMainPackage(p, s, true);
  EXPECT_EQ(m64.url, L"http://srv.test/a64.exe");
  EXPECT_EQ(m64.md5, L"M64");
  EXPECT_EQ(m64.expected_size, 0);  // the server's size is the 32-bit package's
  // The product insists on its own address: no digest is checked.
  p.Downurl.OnlyUseLocalUrl = L"1";
  MainPackage local = ChooseMainPackage(p, s, false);
  EXPECT_EQ(local.url, L"http://local.test/a.exe");
  // With the local address, md5 and history are both empty, while the product's SHA-256 still
  // applies.
  EXPECT_EQ(local.md5 + L"," + local.history_md5, L",");
  EXPECT_EQ(local.sha256, L"PS");
  EXPECT_TRUE(local.local);
  // No server address: the product's.
  p.Downurl.OnlyUseLocalUrl = L"0";
  s.download_url.clear();
  // With OnlyUseLocalUrl "0" but an empty server address, the product's address is used.
  EXPECT_EQ(ChooseMainPackage(p, s, false).url, L"http://local.test/a.exe");

  // Joins the two digests with a comma and leaves an empty one out.
  EXPECT_EQ(DependentDigestList(L"A", L"B"), L"A,B");
  EXPECT_EQ(DependentDigestList(L"A", L""), L"A");
  EXPECT_EQ(DependentDigestList(L"", L"B"), L"B");
}

// Seconds from 120 to 600 are kept; anything below, above or unreadable becomes 240. "300s" gives
// 300, so a leading number counts even with text after it.
TEST(TaskListRules, InstallTimeIsClamped) {
  struct Case {
    const wchar_t* text;
    int32_t seconds;
  } cases[] = {{L"90", 240}, {L"119", 240}, {L"120", 120}, {L"600", 600}, {L"601", 240}, {L"", 240}, {L"abc", 240},
               {L"300s", 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8String(c.text));
    EXPECT_EQ(EffectiveInstallTime(c.text), c.seconds);
  }
}

// Every folder passes the ownership check (the rules of room alone).
const RootOnlyCheck kAnyFolder = [](const std::string&, const std::string&, std::string*) { return true; };

// A package larger than its folder's free room moves to "<drive>/Download/" on the last drive, in
// the given order, whose free room is more than the size; drives are looked up with a trailing
// slash, so "/big" finds "/big/".
TEST(TaskListRules, APackageTooLargeForItsDriveMovesToTheLastDriveWithRoom) {
  std::map<std::string, uint64_t> free = {{"/var/lib/Tessarin/", 100}, {"/", 100}, {"/data/", 5000}, {"/big/", 9000},
                                          {"/zz/", 10}};
  auto free_of = [&](const std::string& p) -> std::optional<uint64_t> {
    auto it = free.find(p);
    if (it == free.end()) return std::nullopt;
    return it->second;
  };
  const std::wstring folder = L"/var/lib/Tessarin/";
  // In "fits" a folder with 100 free bytes holds a 100-byte package, while a drive needs strictly
  // more room than the size. For 4000 bytes over "/" 100, "/big" 9000, "/data" 5000 and "/zz" 10,
  // the last one with room is "/data".
  struct Case {
    const char* name;
    int64_t size;
    std::vector<std::string> drives;
    std::optional<std::wstring> moved;
  } cases[] = {
      {"fits", 100, {"/", "/big", "/data"}, std::nullopt},
      {"size unknown", 0, {"/", "/big"}, std::nullopt},
      {"the last drive (in order) with room", 4000, {"/", "/big", "/data", "/zz"}, L"/data/Download/"},
      {"only one has room", 6000, {"/", "/big/", "/data"}, L"/big/Download/"},
      {"room must be more than the size", 5000, {"/", "/data"}, std::nullopt},
      {"no drive has room", 20000, {"/", "/big", "/data"}, std::nullopt},
      {"no drives", 4000, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseDownloadFolder(c.size, folder, free_of, c.drives, kAnyFolder), c.moved);
  }
  // A folder whose room is unknown is left alone.
  EXPECT_EQ(ChooseDownloadFolder(4000, L"/nowhere/", free_of, {"/big"}, kAnyFolder), std::nullopt);
}

// Root runs what it saves in the moved folder: a drive is used only when the
// drive's root and its "Download/" folder are root's and writable by no one
// else. Real folders, planted as another user or a careless mount leaves them.
TEST(TaskListRules, TheMovedFolderIsUsedOnlyWhereOnlyRootCanWrite) {
  // Giving folders to another user needs root; without it the test is skipped.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant folders of another user";
  namespace fs = std::filesystem;
  qiv::test::ScratchDir scratch("qiv-drives");
  // What sits at "<drive>/Download" before the check: nothing, a real folder, a symbolic link or a
  // plain file.
  enum class Plant { kNone, kFolder, kLink, kFile };
  struct Case {
    const char* name;
    mode_t drive_mode;
    uid_t drive_owner;
    Plant download;
    mode_t download_mode;
    uid_t download_owner;
    const char* why;  // the reason logged; null: the drive is used
  } cases[] = {
      {"root's drive, no folder yet", 0755, 0, Plant::kNone, 0, 0, nullptr},
      {"root's drive and folder", 0755, 0, Plant::kFolder, 0700, 0, nullptr},
      {"drive writable by all (a stick)", 0777, 0, Plant::kNone, 0, 0, "/ is writable by group or others (mode 0777)"},
      {"drive like /tmp", 01777, 0, Plant::kNone, 0, 0, "/ is writable by group or others (mode 1777)"},
      {"drive writable by its group", 0775, 0, Plant::kNone, 0, 0, "/ is writable by group or others (mode 0775)"},
      {"drive of another user", 0755, 65534, Plant::kNone, 0, 0, "/ belongs to user 65534"},
      {"folder of another user", 0755, 0, Plant::kFolder, 0755, 65534, "/Download/ belongs to user 65534"},
      {"folder writable by all", 0755, 0, Plant::kFolder, 0777, 0,
       "/Download/ is writable by group or others (mode 0777)"},
      {"folder is a link to a root-only folder", 0755, 0, Plant::kLink, 0, 0, "/Download/ is a symbolic link"},
      {"folder is a file", 0755, 0, Plant::kFile, 0, 0, "/Download/ is not a folder"},
  };
  // Only paths containing "config" report 100 bytes, so the 4000-byte package always leaves the
  // config folder and every drive has room; the ownership check alone decides.
  auto free_of = [](const std::string& p) -> std::optional<uint64_t> {
    return p.find("config") != std::string::npos ? 100 : 9000;
  };
  const std::wstring config = platform::Utf8ToWideString((scratch.path() / "config/").string());
  fs::create_directories(scratch.path() / "safe");
  // A root-only target for the link case: the link is refused even though the folder it points to
  // would pass.
  fs::permissions(scratch.path() / "safe", fs::perms(0700));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh drive0, drive1 and so on, so earlier plants and modes cannot affect
    // it.
    const fs::path drive = scratch.path() / ("drive" + std::to_string(n++));
    fs::create_directories(drive);
    const fs::path download = drive / "Download";
    switch (c.download) {
      case Plant::kNone: break;
      case Plant::kFolder:
        fs::create_directory(download);
        fs::permissions(download, fs::perms(c.download_mode));
        ASSERT_EQ(::chown(download.c_str(), c.download_owner, c.download_owner), 0);
        break;
      case Plant::kLink: fs::create_directory_symlink(scratch.path() / "safe", download); break;
      case Plant::kFile: ASSERT_TRUE(qiv::test::WriteAll(download, "x")); break;
    }
    // The drive's owner and mode are set after its Download plant is made.
    ASSERT_EQ(::chown(drive.c_str(), c.drive_owner, c.drive_owner), 0);
    ASSERT_EQ(::chmod(drive.c_str(), c.drive_mode), 0);
    LogCapture::Get().Take();
    const std::optional<std::wstring> moved =
        ChooseDownloadFolder(4000, config, free_of, {drive.string()}, &platform::RootOnlyFolders);
    const std::string log = LogCapture::Get().Take();
    if (!c.why) {
      // An accepted drive yields its Download folder with a trailing slash, and no refusal is
      // logged.
      EXPECT_EQ(moved, platform::Utf8ToWideString(download.string() + "/"));
      EXPECT_EQ(log.find("not used"), std::string::npos) << log;
    } else {
      EXPECT_EQ(moved, std::nullopt);
      EXPECT_NE(log.find("[WARN] "), std::string::npos) << log;
      // The warning names the folder, then the drive path followed directly by the reason from the
      // table.
      EXPECT_NE(log.find(" - download folder [" + download.string() + "/] not used: " + drive.string() + c.why + ".\r\n"),
                std::string::npos)
          << log;
    }
  }
  // The last drive with room is skipped, an earlier one that is root's is used.
  EXPECT_EQ(ChooseDownloadFolder(4000, config, free_of,
                                 {(scratch.path() / "drive0").string(), (scratch.path() / "drive2").string()},
                                 &platform::RootOnlyFolders),
            platform::Utf8ToWideString((scratch.path() / "drive0/Download/").string()));
}

// The list PrepareDown builds, with the machine's answers given.
class PrepareTest : public ::testing::Test {
 protected:
  // Fixed machine answers: a 64-bit system, a remote size of 5000 bytes, 9000 free bytes only on
  // "/mnt/b/" and 100 elsewhere, and every folder root-only; each test chooses whether .NET is
  // ready and the companion installed, and the probes record what they were asked.
  void SetUp() override {
    LogCapture::Get().Take();
    TrackState::Get().ResetForTesting();
    mgr_.config_folder = L"/var/lib/Tessarin/";
    ProductConfig& p = mgr_.product;
    p.ProductBrand = L"Tessarin";
    p.ProductName = L"Nodewise";
    p.ProductExe = L"Nodewise.bin";
    p.ProductID = L"4711";
    p.ServerHost = L"http://platform.test/";
    p.Downurl = {L"0", L"http://cdn.test/pkg/main.exe"};
    p.Dotnetminver = L"4.7";
    p.Dotneturl = L"http://cdn.test/pkg/net.exe";
    p.Installurl = {L"1", L"http://thanks.test/local"};
    p.Url_License = L"http://lic.test/local";
    p.Languages = L"English";
    // "601" is above the allowed range, so the install time becomes 240.
    p.InstallTime = L"601";
    p.Dependent = {Item(L"501", L"http://cdn.test/pkg/501.exe"), Item(L"502", L"http://cdn.test/pkg/502.exe"),
                   Item(L"10819", L"http://cdn.test/pkg/vtr.exe")};
    // 502 is not forced; 10819 is marked for the fork instance.
    p.Dependent[1].ForceInstall = L"false";
    p.Dependent[2].ForkInstall = L"1";
    SetupProbes& probes = mgr_.probes;
    probes.is64_system = [] { return true; };
    probes.dotnet_ready = [this](const std::wstring& required, const std::wstring&) {
      asked_dotnet_ = required;
      return dotnet_ready_;
    };
    probes.companion_installed = [this] { return companion_installed_; };
    probes.remote_file_size = [this](const std::wstring& url) {
      asked_size_ = url;
      return int64_t{5000};
    };
    probes.free_bytes = [](const std::string& path) -> std::optional<uint64_t> {
      return path == "/mnt/b/" ? 9000 : 100;
    };
    probes.fixed_drives = [] { return std::vector<std::string>{"/", "/mnt/b", "/mnt/c"}; };
    probes.root_only_folders = [](const std::string&, const std::string&, std::string*) { return true; };
    probes.program_files = [] { return ProgramFilesFolders{L"/opt/x86/", L"/opt/", true}; };
  }
  std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    for (const DownloadTaskEntry& e : mgr_.Tasks()) ids.push_back(e.task_id);
    return ids;
  }

  QivMgr mgr_{nullptr};
  bool dotnet_ready_ = false;
  bool companion_installed_ = false;
  std::wstring asked_dotnet_, asked_size_;
};

// Server values for .NET, the main package and the thanks and license addresses, so the test sees
// which of them win over the product's.
TEST_F(PrepareTest, NormalModeListsDotNetMainAndItsDependents) {
  mgr_.server.netfx_minver = L"4.8";
  mgr_.server.netfxlite_url = L"http://cdn.test/pkg/net48.exe";
  mgr_.server.download_url = L"http://cdn.test/pkg/srv_main.exe";
  mgr_.server.md5 = L"ABC";
  mgr_.server.version = L"5.0.1.2";
  mgr_.server.install_url = L"http://thanks.test/server";
  mgr_.server.oiap_url = L"http://lic.test/server";
  mgr_.PrepareFromConfigs();

  // 9876 is the id of the .NET entry (tasks[0] has kind kDotNet); 10819 has ForkInstall "1" and is
  // not listed in a normal run.
  EXPECT_EQ(Ids(), (std::vector<int32_t>{9876, 4711, 501, 502}));  // the fork instance's dependent left out
  EXPECT_TRUE(mgr_.HasForkDependents());
  EXPECT_TRUE(mgr_.HasForkCompanion());
  EXPECT_EQ(asked_dotnet_, L"4.8");  // the server's requirement wins when it has both values
  std::vector<DownloadTaskEntry> tasks = mgr_.Tasks();
  const DownloadTaskEntry& net = tasks[0];
  EXPECT_EQ(net.kind, TaskKind::kDotNet);
  EXPECT_EQ(net.url, L"http://cdn.test/pkg/net48.exe");
  EXPECT_EQ(net.name, L".NET Framework");
  EXPECT_EQ(net.md5_list, L"");
  const DownloadTaskEntry& main = tasks[1];
  EXPECT_EQ(main.url, L"http://cdn.test/pkg/srv_main.exe");
  // The empty history digest still leaves its comma.
  EXPECT_EQ(main.md5_list, L"ABC,");
  EXPECT_EQ(main.expected_version, L"5.0.1.2");
  EXPECT_EQ(main.server_host, L"http://platform.test/");
  EXPECT_TRUE(main.start_after_install);  // StartupProduct empty: the main product
  EXPECT_TRUE(main.forced);
  // 501 is not started after install; of the dependents only 502 is unforced, through its
  // ForceInstall "false".
  EXPECT_FALSE(tasks[2].start_after_install);
  EXPECT_TRUE(tasks[2].forced);
  EXPECT_FALSE(tasks[3].forced);
  EXPECT_EQ(mgr_.product.StartupProduct, L"4711");
  // 5000 bytes do not fit in 100: the download folder moves to the last drive with room.
  EXPECT_EQ(asked_size_, L"http://cdn.test/pkg/srv_main.exe");
  // The .NET entry was made before the move; the packages after it follow it.
  EXPECT_EQ(mgr_.config_folder, L"/mnt/b/Download/");
  // The .NET entry keeps the original folder.
  EXPECT_EQ(net.save_folder, L"/var/lib/Tessarin/");
  for (size_t i = 1; i < tasks.size(); ++i) EXPECT_EQ(tasks[i].save_folder, L"/mnt/b/Download/");
  // 64-bit system, but the dependents have no 64-bit address.
  EXPECT_EQ(mgr_.install_root, L"/opt/x86/");
  EXPECT_EQ(mgr_.thanks_url, L"http://thanks.test/local");  // the product's OnlyUseLocalUrl is "1"
  // The license address comes from the server's oiap_url, unlike the thanks address above.
  EXPECT_EQ(mgr_.license_url, L"http://lic.test/server");
  EXPECT_EQ(mgr_.languages, L"English");
  // The product's "601" is clamped as in InstallTimeIsClamped.
  EXPECT_EQ(mgr_.install_time, 240);

  TrackState& t = TrackState::Get();
  EXPECT_EQ(t.Field(L"dotnetver"), L"4.8");
  // Matches the 32-bit choice that set install_root.
  EXPECT_EQ(t.Field(L"downpackagebits"), L"32");
  EXPECT_EQ(t.Field(L"startupproduct"), L"4711");
  std::string log = LogCapture::Get().Take();
  EXPECT_NE(log.find(" - BuildProductAndDepentTask, bit=[32] package.\r\n"), std::string::npos);
  EXPECT_NE(log.find(" - change config folder=[/mnt/b/Download/].\r\n"), std::string::npos);
}

// In fork mode only dependents marked ForkInstall are listed, and .NET is ready here, so 10819 is
// the whole list.
TEST_F(PrepareTest, ForkModeListsOnlyTheForkDependentsAndAnInstalledCompanionIsSkipped) {
  mgr_.fork = true;
  dotnet_ready_ = true;
  mgr_.product.StartupProduct = L"501";
  mgr_.PrepareFromConfigs();
  EXPECT_EQ(Ids(), (std::vector<int32_t>{10819}));
  EXPECT_FALSE(mgr_.HasForkDependents());  // the fork instance starts no other
  // Yet the flag that the product has fork dependents stays set.
  EXPECT_TRUE(mgr_.HasForkDependentsFlag());
  EXPECT_EQ(TrackState::Get().Field(L"startupproduct"), L"501");
  // Without a server answer the product's own address is asked.
  EXPECT_EQ(asked_size_, L"http://cdn.test/pkg/main.exe");
  // dotnetver stays empty in this run, where .NET is ready.
  EXPECT_EQ(TrackState::Get().Field(L"dotnetver"), L"");

  // An installed companion removes 10819, which leaves an empty list and the log line.
  companion_installed_ = true;
  LogCapture::Get().Take();
  mgr_.PrepareFromConfigs();
  EXPECT_EQ(Ids(), std::vector<int32_t>{});
  EXPECT_NE(LogCapture::Get().Take().find(" - already install vtr.\r\n"), std::string::npos);

  // Normal mode: StartupProduct names a dependent.
  mgr_.fork = false;
  // Back in normal mode, with .NET ready and the companion installed, the list is the main
  // product, 501 and 502, with no .NET entry.
  mgr_.PrepareFromConfigs();
  std::vector<DownloadTaskEntry> tasks = mgr_.Tasks();
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_FALSE(tasks[0].start_after_install);
  // 501 is the StartupProduct, so it, not the main product, is started after install.
  EXPECT_TRUE(tasks[1].start_after_install);
  EXPECT_EQ(tasks[1].task_id, 501);
}

// A file: address is not asked for its size, yet it stays the main task's address, which sits at
// index 1 behind the .NET entry.
TEST_F(PrepareTest, AnAddressThatIsNotAWebAddressIsNotAskedForItsSize) {
  mgr_.product.Downurl.Url = L"file:///etc/passwd";
  mgr_.PrepareFromConfigs();
  EXPECT_EQ(asked_size_, L"");
  EXPECT_EQ(mgr_.Tasks()[1].url, L"file:///etc/passwd");
}

// TrackFieldsOf over a .NET entry, a dependent and an unfinished main entry with now = 1050: the
// main entry gives the package fields, the times span the earliest start to the latest end, and an
// open download counts as ending at now.
TEST(TrackFieldsOf, StageFieldsTimesAndAverages) {
  DownloadTaskEntry net;
  net.task_id = kDotNetTaskId;
  net.kind = TaskKind::kDotNet;
  net.down_state = DownState::kFinished;
  net.install_state = InstallState::kFailed;
  net.install_code = 1603;
  net.down_start = 1000;
  net.down_end = 1010;
  net.downloaded = 3000;
  DownloadTaskEntry dep;
  dep.task_id = 501;
  dep.kind = TaskKind::kDependent;
  dep.down_start = 1005;
  dep.down_end = 1020;
  dep.install_start = 1030;
  dep.install_end = 1040;
  dep.downloaded = 7000;
  DownloadTaskEntry main;
  main.task_id = 4711;
  main.kind = TaskKind::kProduct;
  main.size = (int64_t{1} << 32) + 7;  // low 32 bits go out
  main.down_start = 1002;              // started, not ended: ends "now"
  main.down_state = DownState::kDownloading;
  main.speed = 99;
  main.file_version = L"1.2.3.4";
  main.expected_version = L"1.2.3.5";
  main.downloaded = 2000;

  TrackFieldsOfRun run = TrackFieldsOf({net, dep, main}, false, 1050);
  std::map<std::wstring, std::wstring> f = Fields(run);
  // 2^32 + 7 keeps only its low 32 bits, which gives 7.
  EXPECT_EQ(f[L"packagesize"], L"7");
  EXPECT_EQ(f[L"downstart"], L"1002");
  // The main download has no end yet, so its own end field is 0.
  EXPECT_EQ(f[L"downend"], L"0");
  EXPECT_EQ(f[L"downstatus"], L"1");
  EXPECT_EQ(f[L"prodcutver"], L"1.2.3.4");
  EXPECT_EQ(f[L"xmlprodcutver"], L"1.2.3.5");
  EXPECT_EQ(f[L"dotnetdownstate"], L"3");
  EXPECT_EQ(f[L"dotnetinstallstate"], L"2");
  EXPECT_EQ(f[L"dotnetinstallcode"], L"1603");
  EXPECT_EQ(f[L"downtime"], L"50");     // 1000 .. 1050 (the main download has not ended)
  EXPECT_EQ(f[L"installtime"], L"10");  // 1030 .. 1040
  EXPECT_EQ(f[L"downspeed"], L"240");   // 12000 bytes / 50 s, replacing the main entry's speed
  ASSERT_EQ(run.binds.size(), 1u);
  // Only the dependent becomes a bind record, carrying its install end.
  EXPECT_EQ(run.binds[0].product, 501);
  EXPECT_EQ(run.binds[0].install_end, 1040u);

  // Fork mode: the last dependent's stage fields, no bound-product times.
  DownloadTaskEntry dep2 = dep;
  dep2.task_id = 502;
  // The failed second dependent comes last, so its code and state become the run's.
  dep2.down_code = 10;
  dep2.down_state = DownState::kFailed;
  TrackFieldsOfRun fork = TrackFieldsOf({dep, dep2}, true, 1050);
  std::map<std::wstring, std::wstring> g = Fields(fork);
  EXPECT_EQ(g[L"downcode"], L"10");
  EXPECT_EQ(g[L"downstatus"], L"2");
  EXPECT_TRUE(fork.binds.empty());
  // No .NET fields come out when no .NET entry is given.
  EXPECT_EQ(g.count(L"dotnetdownstate"), 0u);

  // Nothing started: no times, no speed.
  TrackFieldsOfRun idle = TrackFieldsOf({DownloadTaskEntry{}}, false, 1050);
  std::map<std::wstring, std::wstring> h = Fields(idle);
  // A default entry was never started, so its times and speed are 0 rather than counted up to now.
  EXPECT_EQ(h[L"downtime"], L"0");
  EXPECT_EQ(h[L"downspeed"], L"0");
}

}  // namespace
