/*
 * Checks the registry layer, which keeps Windows-style keys and typed values in SQLite files, one
 * file per hive. A fixture points QIV_SYSROOT and XDG_CONFIG_HOME into a scratch folder and calls
 * CloseAllHives before and after each test, so no test reuses a connection to another test's
 * files. The tests cover where hive files live, value types, names compared without case, separate
 * 32- and 64-bit views, deleting trees, updates from several processes and threads, and how
 * damaged or moved hives are reported and replaced. Handles are RegKey objects, and results come
 * back as RegStatus, with the last failure also readable through RegLastError.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/common/test_files.h"

namespace fs = std::filesystem;
using platform::Hive;
using platform::RegKey;
using platform::RegStatus;
using platform::RegType;
using platform::View;

namespace {

// Every test runs on a scratch machine: its own sysroot and config folder.
class Registry : public ::testing::Test {
 protected:
  // The environment is set before CloseAllHives, so the next open resolves hive paths against the
  // scratch folders.
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    setenv("QIV_SYSROOT", (root_ / "sys").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // Drops any connection left from an earlier test, which would still point at that test's
    // files.
    platform::CloseAllHives();
  }
  void TearDown() override {
    // Runs before the members are destroyed, so connections close before the scratch folder goes
    // away.
    platform::CloseAllHives();
    unsetenv("QIV_SYSROOT");
    unsetenv("XDG_CONFIG_HOME");
  }
  // Declared before root_ so it is built first, because root_ is initialised from it.
  qiv::test::ScratchDir scratch_{"qiv-registry"};
  fs::path root_ = scratch_.path();
};

// Keeps only the names from an enumeration, in the order it returned them.
std::vector<std::wstring> Names(const std::vector<platform::RegValueInfo>& values) {
  std::vector<std::wstring> n;
  for (const auto& v : values) n.push_back(v.name);
  return n;
}

// The machine hive sits under the sysroot, the user hive under the config folder. Open of a
// missing key fails with NotFound without making the file; only Create makes it.
TEST_F(Registry, HivesLiveWhereTheMachineSaysAndPlainOpensCreateNothing) {
  EXPECT_EQ(platform::HivePath(Hive::LocalMachine), (root_ / "sys/var/lib/qiv/machine.db").string());
  EXPECT_EQ(platform::HivePath(Hive::CurrentUser), (root_ / "config/qiv/user.db").string());

  RegKey key;
  EXPECT_EQ(key.Open(Hive::LocalMachine, L"Software\\Brand"), RegStatus::NotFound);
  EXPECT_EQ(platform::RegLastError(), RegStatus::NotFound);
  EXPECT_FALSE(platform::RegLastErrorText().empty());
  EXPECT_FALSE(fs::exists(root_ / "sys/var/lib/qiv/machine.db"));

  ASSERT_EQ(key.Create(Hive::LocalMachine, L"Software\\Brand"), RegStatus::Ok);
  EXPECT_TRUE(fs::exists(root_ / "sys/var/lib/qiv/machine.db"));
  EXPECT_FALSE(fs::exists(root_ / "config/qiv/user.db"));
  ASSERT_EQ(key.SetDword(L"PID", 7), RegStatus::Ok);

  // The user hive is another file: the same path there is missing.
  RegKey user;
  EXPECT_EQ(user.Open(Hive::CurrentUser, L"Software\\Brand"), RegStatus::NotFound);
  ASSERT_EQ(user.Create(Hive::CurrentUser, L"Software\\Brand"), RegStatus::Ok);
  // PID was set in the machine hive, so it is absent in the user hive.
  EXPECT_FALSE(user.GetDword(L"PID").has_value());
  EXPECT_TRUE(fs::exists(root_ / "config/qiv/user.db"));
}

TEST_F(Registry, ValuesTypesAndDefaultValue) {
  RegKey key;
  bool created = false;
  // A trailing backslash is ignored: the second Create, without it, finds the same key and reports
  // created false.
  ASSERT_EQ(key.Create(Hive::CurrentUser, L"Software\\Brand\\Brand Corvelin\\", View::Default, &created),
            RegStatus::Ok);
  EXPECT_TRUE(created);
  RegKey again;
  ASSERT_EQ(again.Create(Hive::CurrentUser, L"Software\\Brand\\Brand Corvelin", View::Default, &created),
            RegStatus::Ok);
  EXPECT_FALSE(created);

  const std::wstring sign = L"{0f3a9c1e-7b2d-4e8f-9a1b-2c3d4e5f6a7bG}";
  const std::wstring intl = L"Gr\u00FC\u00DFe \u4F60\u597D \U0001F600";
  ASSERT_EQ(key.SetString(L"ClientSign", sign), RegStatus::Ok);
  // The empty name is the key's default value.
  ASSERT_EQ(key.SetString(L"", L"default text"), RegStatus::Ok);
  ASSERT_EQ(key.SetString(L"Intl", intl), RegStatus::Ok);
  ASSERT_EQ(key.SetString(L"Empty", L""), RegStatus::Ok);
  // The largest 32-bit value, so the test shows all 32 bits are kept unsigned.
  ASSERT_EQ(key.SetDword(L"Max", 0xFFFFFFFFu), RegStatus::Ok);

  EXPECT_EQ(again.GetString(L"ClientSign"), sign);
  EXPECT_EQ(again.GetString(L""), L"default text");
  EXPECT_EQ(again.GetString(L"Intl"), intl);
  EXPECT_EQ(again.GetString(L"Empty"), L"");
  EXPECT_EQ(again.GetDword(L"Max"), 0xFFFFFFFFu);
  EXPECT_EQ(again.GetType(L"Max"), RegType::Dword);
  EXPECT_EQ(again.GetType(L"Intl"), RegType::String);

  // The wrong type reads as absent.
  EXPECT_EQ(again.GetDword(L"ClientSign"), std::nullopt);
  // A type mismatch sets RegLastError to NotFound, the same as a missing value.
  EXPECT_EQ(platform::RegLastError(), RegStatus::NotFound);
  EXPECT_EQ(again.GetString(L"Max"), std::nullopt);
  EXPECT_EQ(again.GetString(L"Missing"), std::nullopt);
  EXPECT_EQ(platform::RegLastError(), RegStatus::NotFound);

  // A write replaces the value whatever its type.
  ASSERT_EQ(key.SetDword(L"ClientSign", 5), RegStatus::Ok);
  EXPECT_EQ(again.GetDword(L"ClientSign"), 5u);
  // The string read now fails, so the write replaced the old string instead of storing a second
  // value beside it.
  EXPECT_EQ(again.GetString(L"ClientSign"), std::nullopt);

  EXPECT_EQ(key.DeleteValue(L"ClientSign"), RegStatus::Ok);
  EXPECT_EQ(key.DeleteValue(L"ClientSign"), RegStatus::NotFound);
  EXPECT_EQ(again.GetType(L"ClientSign"), std::nullopt);

  RegKey closed;
  // A RegKey that was never opened fails every read and write with InvalidHandle.
  EXPECT_EQ(closed.SetDword(L"x", 1), RegStatus::InvalidHandle);
  EXPECT_EQ(closed.GetDword(L"x"), std::nullopt);
  EXPECT_EQ(platform::RegLastError(), RegStatus::InvalidHandle);
}

TEST_F(Registry, NamesCompareWithoutCaseAndKeepTheirCase) {
  RegKey key;
  ASSERT_EQ(key.Create(Hive::LocalMachine, L"Software\\KfeCX"), RegStatus::Ok);
  ASSERT_EQ(key.SetString(L"AppOne", L"ch1"), RegStatus::Ok);
  ASSERT_EQ(key.SetString(L"\u00C4rger", L"umlaut"), RegStatus::Ok);

  RegKey other;
  ASSERT_EQ(other.Open(Hive::LocalMachine, L"SOFTWARE\\kfecx\\"), RegStatus::Ok);
  EXPECT_EQ(other.GetString(L"APPONE"), L"ch1");
  EXPECT_EQ(other.GetString(L"\u00E4RGER"), L"umlaut");
  // Writing under another case keeps the first name.
  ASSERT_EQ(other.SetString(L"appone", L"ch2"), RegStatus::Ok);
  // Only two names remain: the write under appone updated AppOne instead of adding a value.
  EXPECT_EQ(Names(key.EnumValues()), (std::vector<std::wstring>{L"AppOne", L"\u00C4rger"}));
  EXPECT_EQ(key.GetString(L"AppOne"), L"ch2");

  // Creating a key under another case opens the existing one.
  bool created = true;
  RegKey sub;
  // The first Create makes Child under a parent named in another case. The second Create, with
  // CHILD, finds that key.
  ASSERT_EQ(sub.Create(Hive::LocalMachine, L"software\\KFECX\\Child", View::Default, &created), RegStatus::Ok);
  EXPECT_TRUE(created);
  ASSERT_EQ(sub.Create(Hive::LocalMachine, L"SOFTWARE\\KfeCX\\CHILD", View::Default, &created), RegStatus::Ok);
  EXPECT_FALSE(created);
  RegKey software;
  ASSERT_EQ(software.Open(Hive::LocalMachine, L"Software"), RegStatus::Ok);
  // Enumeration gives back the case used when each key was first made.
  EXPECT_EQ(software.EnumSubKeys(), std::vector<std::wstring>{L"KfeCX"});
  EXPECT_EQ(key.EnumSubKeys(), std::vector<std::wstring>{L"Child"});
}

TEST_F(Registry, ViewsAreSeparateTreesAndDefaultIs64Bit) {
  RegKey k32, k64, kdef;
  // Wow64_32 keys live in a tree apart from Wow64_64, so the 64-bit and default opens below find
  // nothing yet.
  ASSERT_EQ(k32.Create(Hive::LocalMachine, L"Software\\Quorvane\\Quorvane Vantor", View::Wow64_32), RegStatus::Ok);
  ASSERT_EQ(k32.SetString(L"InstallName", L"/opt/32/q"), RegStatus::Ok);

  EXPECT_EQ(k64.Open(Hive::LocalMachine, L"Software\\Quorvane\\Quorvane Vantor", View::Wow64_64),
            RegStatus::NotFound);
  EXPECT_EQ(kdef.Open(Hive::LocalMachine, L"Software\\Quorvane\\Quorvane Vantor"), RegStatus::NotFound);

  ASSERT_EQ(k64.Create(Hive::LocalMachine, L"Software\\Quorvane\\Quorvane Vantor", View::Wow64_64), RegStatus::Ok);
  ASSERT_EQ(k64.SetString(L"InstallName", L"/opt/64/q"), RegStatus::Ok);
  ASSERT_EQ(kdef.Open(Hive::LocalMachine, L"Software\\Quorvane\\Quorvane Vantor"), RegStatus::Ok);
  // Default reads the Wow64_64 tree.
  EXPECT_EQ(kdef.GetString(L"InstallName"), L"/opt/64/q");
  EXPECT_EQ(k32.GetString(L"InstallName"), L"/opt/32/q");

  // Deleting in the 32-bit view leaves the 64-bit key untouched.
  EXPECT_EQ(RegKey::DeleteKey(Hive::LocalMachine, L"Software\\Quorvane", View::Wow64_32), RegStatus::Ok);
  EXPECT_EQ(kdef.GetString(L"InstallName"), L"/opt/64/q");
}

TEST_F(Registry, EnumerationAndDeletingTrees) {
  RegKey ndp;
  ASSERT_EQ(ndp.Create(Hive::LocalMachine, L"Software\\Microsoft\\NET Framework Setup\\NDP"), RegStatus::Ok);
  // v4 is made on the way by the Create calls of its children.
  for (const wchar_t* sub : {L"v4\\Full", L"v2.0.50727", L"v3.5", L"v4\\Client"}) {
    RegKey k;
    ASSERT_EQ(k.Create(Hive::LocalMachine, std::wstring(L"Software\\Microsoft\\NET Framework Setup\\NDP\\") + sub),
              RegStatus::Ok);
    ASSERT_EQ(k.SetDword(L"Install", 1), RegStatus::Ok);
    ASSERT_EQ(k.SetString(L"Version", L"4.8.09032"), RegStatus::Ok);
  }
  // Only direct children are listed, so v4 appears once. The order is not the order made, since v4
  // was made first.
  EXPECT_EQ(ndp.EnumSubKeys(), (std::vector<std::wstring>{L"v2.0.50727", L"v3.5", L"v4"}));
  RegKey full;
  ASSERT_EQ(full.Open(Hive::LocalMachine, L"Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full"),
            RegStatus::Ok);
  std::vector<platform::RegValueInfo> values;
  ASSERT_EQ(full.EnumValues(values), RegStatus::Ok);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, L"Install");
  EXPECT_EQ(values[0].type, RegType::Dword);
  EXPECT_EQ(values[1].name, L"Version");
  EXPECT_EQ(values[1].type, RegType::String);

  // Deleting a key takes its sub-keys along; a handle to a deleted key says
  // so, even after a key of the same name is made again.
  EXPECT_EQ(ndp.DeleteSubKey(L"v4"), RegStatus::Ok);
  // A handle to a key deleted with its parent reports KeyDeleted through RegLastError.
  EXPECT_EQ(full.GetDword(L"Install"), std::nullopt);
  EXPECT_EQ(platform::RegLastError(), RegStatus::KeyDeleted);
  RegKey remade;
  ASSERT_EQ(remade.Create(Hive::LocalMachine, L"Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full"),
            RegStatus::Ok);
  // The old handle stays dead even though remade holds the same path again; it does not attach to
  // the new key.
  EXPECT_EQ(full.SetDword(L"Install", 1), RegStatus::KeyDeleted);
  EXPECT_EQ(remade.EnumValues().size(), 0u);

  EXPECT_EQ(RegKey::DeleteKey(Hive::LocalMachine, L"Software\\Microsoft"), RegStatus::Ok);
  EXPECT_EQ(RegKey::DeleteKey(Hive::LocalMachine, L"Software\\Microsoft"), RegStatus::NotFound);
  // A path made of only a separator names no deletable key and is rejected.
  EXPECT_EQ(RegKey::DeleteKey(Hive::LocalMachine, L"\\"), RegStatus::InvalidParameter);
  // ndp lay inside the deleted tree, so its enumeration comes back empty and marks KeyDeleted.
  EXPECT_EQ(ndp.EnumSubKeys(), std::vector<std::wstring>{});
  EXPECT_EQ(platform::RegLastError(), RegStatus::KeyDeleted);

  // Nothing is left behind in the file: values went with their keys.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(platform::HivePath(Hive::LocalMachine).c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // Reads both table counts straight from the file, outside the registry layer.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT (SELECT count(*) FROM keys), (SELECT count(*) FROM vals)", -1, &st,
                               nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 3);  // two roots and "Software"
  EXPECT_EQ(sqlite3_column_int(st, 1), 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST_F(Registry, UpdateStringKeepsTheFirstDefaultChannel) {
  RegKey key;
  ASSERT_EQ(key.Create(Hive::LocalMachine, L"Software\\KfeCX", View::Wow64_32), RegStatus::Ok);
  // The updater returns nullopt to leave the value as it is, or a string to store. now receives
  // the value as it stands after the update.
  auto set_if_missing = [](const wchar_t* channel) {
    return [channel](const std::optional<std::wstring>& cur) -> std::optional<std::wstring> {
      if (cur) return std::nullopt;
      return std::wstring(channel);
    };
  };
  std::optional<std::wstring> now;
  ASSERT_EQ(key.UpdateString(L"", set_if_missing(L"first"), &now), RegStatus::Ok);
  EXPECT_EQ(now, L"first");
  ASSERT_EQ(key.UpdateString(L"", set_if_missing(L"second"), &now), RegStatus::Ok);
  // The second call sees first already set and writes nothing.
  EXPECT_EQ(now, L"first");
  EXPECT_EQ(key.GetString(L""), L"first");
}

// Two processes write the same key at once: each adds 500 values of its own
// and increments one shared counter 500 times. Nothing may be lost.
TEST_F(Registry, TwoProcessesWritingOneKeyLoseNothing) {
  RegKey key;
  ASSERT_EQ(key.Create(Hive::LocalMachine, L"Software\\Shared"), RegStatus::Ok);
  ASSERT_EQ(key.SetDword(L"Counter", 0), RegStatus::Ok);  // the parent's connection is open across fork()

  constexpr int kPerProcess = 500;
  std::vector<pid_t> children;
  // Each child opens the key under another case. It exits with 10 if the open fails, 11 if any
  // write fails, and 0 otherwise.
  for (int c = 0; c < 2; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      RegKey k;
      if (k.Create(Hive::LocalMachine, L"SOFTWARE\\shared") != RegStatus::Ok) _exit(10);
      for (int i = 0; i < kPerProcess; ++i) {
        if (k.SetDword(L"p" + std::to_wstring(c) + L"_" + std::to_wstring(i), static_cast<uint32_t>(i)) !=
            RegStatus::Ok)
          ++failures;
        // UpdateDword must read and write in one step. If the two children's reads and writes
        // interleaved, increments would be lost and the total would fall below 1000.
        if (k.UpdateDword(L"Counter", [](std::optional<uint32_t> v) { return std::optional<uint32_t>(v.value_or(0) + 1); }) !=
            RegStatus::Ok)
          ++failures;
      }
      _exit(failures == 0 ? 0 : 11);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // Two children times 500 increments each.
  EXPECT_EQ(key.GetDword(L"Counter"), static_cast<uint32_t>(2 * kPerProcess));
  std::vector<platform::RegValueInfo> values;
  ASSERT_EQ(key.EnumValues(values), RegStatus::Ok);
  // 1000 named values plus Counter make 1001.
  EXPECT_EQ(values.size(), static_cast<size_t>(2 * kPerProcess + 1));
  // Samples every 97th index, 0, 97, and so on up to 485, in both children's sets.
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < kPerProcess; i += 97)
      EXPECT_EQ(key.GetDword(L"p" + std::to_wstring(c) + L"_" + std::to_wstring(i)), static_cast<uint32_t>(i));
}

TEST_F(Registry, ThreadsShareTheConnection) {
  RegKey key;
  ASSERT_EQ(key.Create(Hive::CurrentUser, L"Software\\Threads"), RegStatus::Ok);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // Each thread has its own RegKey but shares the hive connection, so 4 threads times 100
    // updates must total 400.
    threads.emplace_back([&, t] {
      RegKey k;
      if (k.Open(Hive::CurrentUser, L"Software\\Threads") != RegStatus::Ok) ++failures;
      for (int i = 0; i < 100; ++i) {
        if (k.UpdateDword(L"n", [](std::optional<uint32_t> v) { return std::optional<uint32_t>(v.value_or(0) + 1); }) !=
            RegStatus::Ok)
          ++failures;
        if (k.SetString(L"t" + std::to_wstring(t), std::to_wstring(i)) != RegStatus::Ok) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(key.GetDword(L"n"), 400u);
  // The last write of thread 3 stored the final loop index, 99.
  EXPECT_EQ(key.GetString(L"t3"), L"99");
}

// A hive moved aside by another process: this one reconnects to the new file,
// and keys it opened in the old one say they are gone.
TEST_F(Registry, AHiveMovedAsideElsewhereIsNoticed) {
  RegKey key;
  ASSERT_EQ(key.Create(Hive::CurrentUser, L"Software\\Old"), RegStatus::Ok);
  ASSERT_EQ(key.SetDword(L"v", 1), RegStatus::Ok);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    RegKey fresh;
    // The child moves the user hive aside and makes a new hive with a key of its own.
    bool ok = platform::MoveAsideDamagedHive(Hive::CurrentUser) == RegStatus::Ok &&
              fresh.Create(Hive::CurrentUser, L"Software\\New") == RegStatus::Ok &&
              fresh.SetDword(L"w", 2) == RegStatus::Ok;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Moving aside renames the file to the hive path plus .corrupt.
  EXPECT_TRUE(fs::exists(root_ / "config/qiv/user.db.corrupt"));

  // The parent's key belonged to the old file and now reports KeyDeleted instead of reading it.
  EXPECT_EQ(key.GetDword(L"v"), std::nullopt);
  EXPECT_EQ(platform::RegLastError(), RegStatus::KeyDeleted);
  EXPECT_EQ(key.SetDword(L"v", 3), RegStatus::KeyDeleted);
  RegKey now;
  // Software\Old existed only in the file that was moved away.
  EXPECT_EQ(now.Open(Hive::CurrentUser, L"Software\\Old"), RegStatus::NotFound);
  ASSERT_EQ(now.Open(Hive::CurrentUser, L"Software\\New"), RegStatus::Ok);
  EXPECT_EQ(now.GetDword(L"w"), 2u);
}

// Damaged hives: a file of garbage, a truncated hive, and a database that is
// not a hive. Every one answers Corrupt with a text naming the file, and
// moving it aside starts an empty hive.
TEST_F(Registry, DamagedHivesFailCleanlyAndCanBeMovedAside) {
  const fs::path hive = root_ / "sys/var/lib/qiv/machine.db";
  // A real hive with enough pages to cut in half.
  {
    RegKey key;
    ASSERT_EQ(key.Create(Hive::LocalMachine, L"Software\\Big"), RegStatus::Ok);
    // 400 values of 200 characters each make the file larger than the 40000 bytes checked below.
    for (int i = 0; i < 400; ++i) ASSERT_EQ(key.SetString(L"v" + std::to_wstring(i), std::wstring(200, L'x')), RegStatus::Ok);
    platform::CloseAllHives();  // checkpoints the WAL into the file
  }
  const std::string good = qiv::test::ReadAll(hive);
  ASSERT_GT(good.size(), 40000u);

  // A valid SQLite file that does not have the hive tables.
  std::string foreign_db_path = (root_ / "foreign.db").string();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(foreign_db_path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string foreign = qiv::test::ReadAll(foreign_db_path);

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string garbage(8192, '\0');
  // Fills the bytes from a fixed formula, so the file is the same on every run.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  // Keeps the first 100 bytes, the size of the SQLite file header.
  std::string header_only = good.substr(0, 100);
  std::string scribbled = good;
  // Overwrites one byte in every 1024 from offset 4096 on.
  for (size_t i = 4096; i < scribbled.size(); i += 1024) scribbled[i] = static_cast<char>(0xA5);
  const Case cases[] = {
      {"garbage", garbage},
      {"truncated to half", good.substr(0, good.size() / 2)},
      {"truncated to the header", header_only},
      {"scribbled pages", scribbled},
      {"a database without the hive schema", foreign},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Closes connections and removes the WAL and shared-memory files, so the next open sees only
    // the damaged bytes.
    platform::CloseAllHives();
    fs::remove(hive.string() + "-wal");
    fs::remove(hive.string() + "-shm");
    fs::create_directories(hive.parent_path());
    ASSERT_TRUE(qiv::test::WriteAll(hive, c.bytes));
    RegKey key;
    EXPECT_EQ(key.Create(Hive::LocalMachine, L"Software\\Big"), RegStatus::Corrupt);
    // Create, Open and DeleteKey all report Corrupt, and the error text names the hive file.
    EXPECT_NE(platform::RegLastErrorText().find(hive.string()), std::string::npos) << platform::RegLastErrorText();
    EXPECT_EQ(key.Open(Hive::LocalMachine, L"Software\\Big"), RegStatus::Corrupt);
    // A failed Open leaves the handle closed.
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(RegKey::DeleteKey(Hive::LocalMachine, L"Software"), RegStatus::Corrupt);

    // The user hive is unaffected.
    RegKey user;
    // Damage in one hive does not stop the other.
    EXPECT_EQ(user.Create(Hive::CurrentUser, L"Software\\Fine"), RegStatus::Ok);

    ASSERT_EQ(platform::MoveAsideDamagedHive(Hive::LocalMachine), RegStatus::Ok);
    EXPECT_TRUE(fs::exists(hive.string() + ".corrupt"));
    // After the move, Create starts an empty hive; none of the old values come back.
    ASSERT_EQ(key.Create(Hive::LocalMachine, L"Software\\Big"), RegStatus::Ok);
    EXPECT_EQ(key.EnumValues().size(), 0u);
    ASSERT_EQ(key.SetDword(L"fresh", 1), RegStatus::Ok);
    EXPECT_EQ(key.GetDword(L"fresh"), 1u);
  }
}

}  // namespace
