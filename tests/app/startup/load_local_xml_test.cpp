/*
 * Tests LoadLocalXmlFrom and ChooseConfigFolder against a scratch root of their own. Each test
 * points QIV_SYSROOT, HOME and XDG_CONFIG_HOME into a folder named after the test, resets the
 * QivMgr and TrackState singletons and forces the 64-bit flag on. Load hands an in-memory XML
 * string to the loader as bytes. The tests then check the parsed ProductConfig, the chosen config
 * folder, the tracking fields, the bound records and the log lines read back through LogCapture.
 * The log is shared by the whole process, so each test drains it with Take before looking for its
 * own lines.
 */
#include "app/load_local_xml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/env_probes.h"
#include "app/qiv_mgr.h"
#include "log_capture.h"
#include "platform/text/text.h"
#include "report/track_state.h"
#include "tests/common/planted_files.h"
#include "tests/common/test_files.h"

namespace fs = std::filesystem;

namespace {

class LoadLocalXmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds the capture first, which starts the program log and sets TMPDIR, before anything
    // below can log.
    LogCapture::Get();
    // Each test gets its own root, named after the test, for example
    // root-AbsentElementsTakeTheirDefaults/ under the log folder.
    root_ = LogCapture::Get().folder() + "root-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    // Clears whatever an earlier run left, so the checks on folder creation start from nothing.
    fs::remove_all(root_);
    fs::create_directories(root_ + "home");
    // Folders the loader derives, such as var/lib/<brand>/, land under root_ because of this, as
    // the config_folder checks show.
    setenv("QIV_SYSROOT", root_.c_str(), 1);
    setenv("HOME", (root_ + "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "home/.config").c_str(), 1);
    // Both singletons outlive a single test; without these resets, product fields and bound
    // records from an earlier test would leak into this one.
    QivMgr::Get().ResetForTesting();
    TrackState::Get().ResetForTesting();
    // With 1 the Downurl_x64 group is read; the x64 test flips it to 0 to show the group is then
    // skipped.
    SetIs64BitWindowsForTesting(1);
    // Drops the lines logged during setup, so each test sees only what it caused itself.
    LogCapture::Get().Take();
  }
  void TearDown() override { SetIs64BitWindowsForTesting(-1); }

  bool Load(const std::string& xml) {
    // Views the string's bytes without copying them, so xml must outlive the call.
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
    return LoadLocalXmlFrom(QivMgr::Get(), bytes);
  }

  std::string root_;
};

// Only ProductName and ProductID are present, so every other element takes its default.
const char kMinimal[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Product><ProductName>Tessarin Paint</ProductName><ProductID>77</ProductID></Product>)";

TEST_F(LoadLocalXmlTest, AbsentElementsTakeTheirDefaults) {
  ASSERT_TRUE(Load(kMinimal));
  const ProductConfig& p = QivMgr::Get().product;
  EXPECT_EQ(p.ProductName, L"Tessarin Paint");
  EXPECT_EQ(p.FoldBottom, L"1");
  EXPECT_EQ(p.ServerHost, kDefaultServerHost);
  EXPECT_EQ(p.Url_License, kDefaultLicenseUrl);
  EXPECT_EQ(p.Languages, kDefaultLanguages);
  EXPECT_EQ(p.ProductBrand, L"");
  EXPECT_EQ(p.Channel, L"");
  EXPECT_TRUE(p.Dependent.empty());
  // Empty brand: the folder is named "Quorvane", in the shared documents folder.
  EXPECT_EQ(QivMgr::Get().config_folder, platform::Utf8ToWideString(root_) + L"var/lib/Quorvane/");
  // The run config name is built from ProductID: 77 gives QIV_DOWNTASK_77.xml inside the chosen
  // folder.
  EXPECT_EQ(QivMgr::Get().run_config_path, QivMgr::Get().config_folder + L"QIV_DOWNTASK_77.xml");
  EXPECT_TRUE(fs::is_directory(root_ + "var/lib/Quorvane"));
  // The probe file used to try the folder is gone once the folder is chosen.
  EXPECT_FALSE(fs::exists(root_ + "var/lib/Quorvane/qiv.tmp"));
  EXPECT_EQ(TrackState::Get().Field(L"product_id"), L"77");
  std::wstring sign = TrackState::Get().Field(L"client_sign");
  // Only the length of the generated sign, 39 characters, is checked, not its content.
  EXPECT_EQ(sign.size(), 39u);
  EXPECT_EQ(TrackState::Get().BaseAddress(), kDefaultServerHost);

  std::string log = LogCapture::Get().Take();
  // Matches the full log format: a level tag, the thread id from gettid, the message and a CRLF
  // ending.
  EXPECT_NE(log.find("] [INFO] " + std::to_string(gettid()) + " - config folder=[" + root_ + "var/lib/Quorvane/].\r\n"),
            std::string::npos)
      << log;
}

// Of the four dependent items, only those with both a ProductID and a download URL (Url_Down or
// Url_Downx64) are kept, here 5 and 6; the item with number 7 and the one without a number are
// dropped.
TEST_F(LoadLocalXmlTest, ValuesGroupsAndDependents) {
  ASSERT_TRUE(Load(R"(<Product>
  <ProductBrand>Tessarin</ProductBrand><ProductName>P</ProductName><ProductID>12</ProductID>
  <ServerHost>https://srv.example.test/api</ServerHost><FoldBottom>0</FoldBottom>
  <Url_License></Url_License><Languages></Languages><Channel>web</Channel><AppID>app9</AppID>
  <Downurl><OnlyUseLocalUrl>1</OnlyUseLocalUrl><Url_Down><![CDATA[http://cdn/a?x=1&y=2]]></Url_Down></Downurl>
  <Downurl_x64><OnlyUseLocalUrl>0</OnlyUseLocalUrl><Url_Down>http://cdn/a64</Url_Down></Downurl_x64>
  <Installurl><OnlyUseLocalUrl>0</OnlyUseLocalUrl><Url_Install>http://web/thanks</Url_Install></Installurl>
  <Dependent>
    <item><ProductID>5</ProductID><Url_Down>http://cdn/5</Url_Down></item>
    <item><ProductID>6</ProductID><Url_Downx64>http://cdn/6</Url_Downx64><ForceInstall>TRUE</ForceInstall><ForkInstall>1</ForkInstall></item>
    <item><ProductID>7</ProductID></item>
    <item><Url_Down>http://cdn/none</Url_Down></item>
  </Dependent>
  <StartupProduct>5</StartupProduct>
</Product>)"));
  const ProductConfig& p = QivMgr::Get().product;
  // A trailing slash is appended to ServerHost, and the same value becomes the tracking base
  // address.
  EXPECT_EQ(p.ServerHost, L"https://srv.example.test/api/");
  EXPECT_EQ(TrackState::Get().BaseAddress(), L"https://srv.example.test/api/");
  EXPECT_EQ(p.FoldBottom, L"0");
  EXPECT_EQ(p.Url_License, kDefaultLicenseUrl);  // present but empty: default too
  EXPECT_EQ(p.Languages, kDefaultLanguages);
  EXPECT_EQ(p.Downurl.OnlyUseLocalUrl, L"1");
  // The CDATA section keeps the & in the URL as it stands.
  EXPECT_EQ(p.Downurl.Url, L"http://cdn/a?x=1&y=2");
  EXPECT_EQ(p.Downurl_x64.Url, L"http://cdn/a64");
  EXPECT_EQ(p.Installurl.Url, L"http://web/thanks");
  EXPECT_EQ(p.StartupProduct, L"5");
  EXPECT_EQ(QivMgr::Get().config_folder, platform::Utf8ToWideString(root_) + L"var/lib/Tessarin/");

  ASSERT_EQ(p.Dependent.size(), 2u);
  EXPECT_EQ(p.Dependent[0].ProductID, L"5");
  EXPECT_EQ(p.Dependent[0].ForceInstall, L"true");  // absent: forced
  EXPECT_EQ(p.Dependent[1].ForceInstall, L"TRUE");
  EXPECT_EQ(p.Dependent[1].ForkInstall, L"1");
  auto binds = TrackState::Get().BindRecords();
  ASSERT_EQ(binds.size(), 2u);
  // Bound records are keyed by the dependent's product number; 6 is not forced because TRUE
  // differs in case.
  EXPECT_EQ(binds[5].force, 1);
  EXPECT_EQ(binds[6].force, 0);  // only the exact "true" forces

  std::string log = LogCapture::Get().Take();
  for (const char* pid : {"5", "6", "7", ""}) {  // dropped items are logged too
    EXPECT_NE(log.find(std::string("LoadLocalXml, dependent.item pid=[") + pid + "]."), std::string::npos) << pid;
  }
  // Channel is copied into both the channel and the defchannel tracking fields.
  EXPECT_EQ(TrackState::Get().Field(L"channel"), L"web");
  EXPECT_EQ(TrackState::Get().Field(L"defchannel"), L"web");
}

TEST_F(LoadLocalXmlTest, SixtyFourBitGroupIsReadOnlyOnSixtyFourBitSystems) {
  const std::string xml = R"(<Product><ProductID>1</ProductID>
    <Downurl_x64><OnlyUseLocalUrl>1</OnlyUseLocalUrl><Url_Down>http://cdn/64</Url_Down></Downurl_x64></Product>)";
  // With the flag at 0 the whole x64 group is skipped, so both of its fields stay empty rather
  // than taking defaults.
  SetIs64BitWindowsForTesting(0);
  ASSERT_TRUE(Load(xml));
  EXPECT_EQ(QivMgr::Get().product.Downurl_x64.Url, L"");
  EXPECT_EQ(QivMgr::Get().product.Downurl_x64.OnlyUseLocalUrl, L"");
  // The same XML loaded again with the flag at 1 fills the group, so only the flag changed the
  // outcome.
  SetIs64BitWindowsForTesting(1);
  ASSERT_TRUE(Load(xml));
  EXPECT_EQ(QivMgr::Get().product.Downurl_x64.Url, L"http://cdn/64");
}

// Each bad input must make the loader return false and log its own ERROR line. nullopt stands for
// a resource that was not found, and empty bytes for a size of zero; malformed text and mismatched
// tags share err 3, and any root other than Product gives the not-found line.
TEST_F(LoadLocalXmlTest, BadResourcesFailWithTheirLogLines) {
  struct Case {
    std::optional<std::string> bytes;
    const char* line;
  } cases[] = {
      {std::nullopt, "LoadLocalXml, find failed!"},
      {std::string(), "LoadLocalXml, size error!"},
      {std::string("this is not xml <"), "LoadLocalXml err 3"},
      {std::string("<Product><a></b></Product>"), "LoadLocalXml err 3"},
      {std::string("<Products><ProductID>1</ProductID></Products>"), "LoadLocalXml, not find product."},
      {std::string("\xEF\xBB\xBF<Other/>"), "LoadLocalXml, not find product."},
  };
  for (const auto& c : cases) {
    // The cases share one test, so the trace labels any failure with the line it expected.
    SCOPED_TRACE(c.line);
    bool ok;
    if (c.bytes) {
      ok = Load(*c.bytes);
    } else {
      ok = LoadLocalXmlFrom(QivMgr::Get(), std::nullopt);
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(LogCapture::Get().Take().find(std::string("[ERROR] ") + std::to_string(gettid()) + " - " + c.line + "\r\n"),
              std::string::npos);
  }
}

// Dependent product numbers are task identifiers and bound-record keys:
// only whole numbers from 0 to 2^31 - 1 are kept; others are dropped with a
// warning instead of wrapping. The platform server has one default address.
TEST_F(LoadLocalXmlTest, DependentNumbersAreRangeCheckedAndTheServerHasOneDefault) {
  struct Case {
    const char* pid;
    std::optional<int32_t> bound;  // nullopt: dropped
  } cases[] = {
      {"0", 0}, {"7", 7}, {"2147483647", 2147483647},
      {"2147483648", std::nullopt}, {"99999999999", std::nullopt}, {"4294967297", std::nullopt},
      {"-5", std::nullopt}, {"12abc", std::nullopt}, {" 7", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    // Resets per case so that bound records from the previous case don't count.
    TrackState::Get().ResetForTesting();
    LogCapture::Get().Take();
    ASSERT_TRUE(Load(std::string("<Product><Dependent><item><ProductID>") + c.pid +
                     "</ProductID><Url_Down>http://cdn/d</Url_Down></item></Dependent></Product>"));
    auto binds = TrackState::Get().BindRecords();
    const auto& kept = QivMgr::Get().product.Dependent;
    std::string log = LogCapture::Get().Take();
    // Every item's pid is logged before the range check, whether the item is kept or not.
    EXPECT_NE(log.find(std::string("LoadLocalXml, dependent.item pid=[") + c.pid + "].\r\n"), std::string::npos);
    if (c.bound) {
      ASSERT_EQ(kept.size(), 1u);
      ASSERT_EQ(binds.size(), 1u);
      // The bound key is the parsed number itself, for example 2147483647 stays 2147483647.
      EXPECT_EQ(binds.begin()->first, *c.bound);
      EXPECT_EQ(log.find("no product number"), std::string::npos);
    } else {
      EXPECT_TRUE(kept.empty());
      EXPECT_TRUE(binds.empty());
      EXPECT_NE(log.find(std::string("[WARN] ") + std::to_string(gettid()) + " - LoadLocalXml, dependent.item pid=[" +
                         c.pid + "] is no product number, dropped.\r\n"),
                std::string::npos)
          << log;
    }
  }

  TrackState::Get().ResetForTesting();
  // After a reset, the base address equals the ServerHost of a default-constructed ProductConfig,
  // which is the one default.
  EXPECT_EQ(TrackState::Get().BaseAddress(), ProductConfig().ServerHost);
}

// The probe file of a candidate folder is never followed, written through or
// waited on; a folder of another user is not taken.
TEST_F(LoadLocalXmlTest, ProbeFilePlantedInACandidateIsNeverUsed) {
  const fs::path folder = root_ + "var/lib/Quorvane", victim = root_ + "victim.txt";
  const std::wstring shared = platform::Utf8ToWideString(folder.string() + "/");
  fs::create_directories(folder);
  // ForEachPlanted puts each kind of object at the probe name qiv.tmp, with victim as its target,
  // and runs the lambda for each; the test expects an empty-string result.
  EXPECT_EQ(qiv::test::ForEachPlanted(folder / "qiv.tmp", victim, [&](const qiv::test::PlantedKind& k) {
    SCOPED_TRACE(k.name);
    LogCapture::Get().Take();
    std::wstring chosen = ChooseConfigFolder(L"");
    // Victim's text is unchanged, which shows nothing was written through the planted object.
    EXPECT_EQ(qiv::test::ReadAll(victim), qiv::test::kVictimText);
    // No planted object may lead to this path being created.
    EXPECT_FALSE(fs::exists(root_ + "not-there-yet"));
    if (k.kind == qiv::test::Planted::kFolder) {
      // Nothing can be made under that name: the folder is not taken.
      EXPECT_NE(chosen, shared);
      // The logged error code here, for an object that blocks the name, differs from the one
      // logged below for a folder owned by another user.
      EXPECT_NE(LogCapture::Get().Take().find("get default folder=[" + folder.string() + "/] failed, err=[17]."),
                std::string::npos);
    } else {
      EXPECT_EQ(chosen, shared);
      // symlink_status does not follow links, so this proves even a dangling entry at the probe
      // name was removed.
      EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "qiv.tmp")));
    }
  }), "");

  // Handing the folder to another user with chown needs root, so the rest is skipped without it.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  LogCapture::Get().Take();
  // Once the folder belongs to another user, it is refused even though this root process could
  // write to it.
  EXPECT_NE(ChooseConfigFolder(L""), shared);
  EXPECT_NE(LogCapture::Get().Take().find("get default folder=[" + folder.string() + "/] failed, err=[1]."),
            std::string::npos);
}

// Root ignores file modes, so the probe runs in a child that has given up
// root: the shared documents folder and the executable's folder are then
// not writable, and the temporary folder is taken.
TEST_F(LoadLocalXmlTest, WriteProtectedCandidatesFallBackWithTheirWarnings) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  std::string tmp = root_ + "usertmp/";
  fs::create_directories(tmp);
  // 01777 lets the unprivileged child write in the temporary folder, with the sticky bit set.
  chmod(tmp.c_str(), 01777);
  fs::create_directories(root_ + "var/lib");
  // The log is written only by its owner: it belongs to the child while the
  // child runs.
  const std::string log_path = LogCapture::Get().folder() + "qvQIV.log";
  std::ofstream(log_path, std::ios::app).close();  // the first line of this process may be still to come
  // The child must own the log while it runs, or its log lines could not be written.
  ASSERT_EQ(chown(log_path.c_str(), 65534, 65534), 0);
  // The pipe carries the chosen folder back, because the child's result in memory is lost when it
  // exits.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // Exits with 2 if the child cannot drop its privileges, which fails the parent's exit-status
    // check.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // Pointing TMPDIR at tmp makes the temporary-folder fallback a known path.
    setenv("TMPDIR", tmp.c_str(), 1);
    std::string folder = platform::WideToUtf8String(ChooseConfigFolder(L"Tessarin"));
    (void)!write(fds[1], folder.data(), folder.size());
    // _exit skips the atexit handlers and gtest teardown inside the child.
    _exit(0);
  }
  close(fds[1]);
  char buf[4096];
  // A single read is taken for the short path; n may be 0 or negative, which the string build
  // below turns into an empty result.
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Ownership of the log goes back to root before any assertion can return early and leave it with
  // the child.
  ASSERT_EQ(chown(log_path.c_str(), 0, 0), 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Neither the shared folder nor the executable's folder is writable, so the temporary folder
  // plus the brand is chosen.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), tmp + "Tessarin/");
  std::string log = LogCapture::Get().Take();
  EXPECT_NE(log.find("get default folder=[" + root_ + "var/lib/Tessarin/] failed, err=[13]."), std::string::npos) << log;
  EXPECT_NE(log.find("get exe folder=["), std::string::npos) << log;
  // No temp-folder failure line is logged, because that candidate succeeded.
  EXPECT_EQ(log.find("get temp folder"), std::string::npos) << log;
}

}  // namespace
