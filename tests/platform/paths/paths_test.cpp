// The temporary folder's choice and the opening of the program's own files.
#include "platform/paths/paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "testing/cdn/cdn_fixture.h"
#include "tests/common/planted_files.h"
#include "tests/common/test_files.h"
#include "tests/common/test_run.h"

namespace fs = std::filesystem;

namespace {

using qiv::test::EnvScope;

// Without TMPDIR the temporary folder is a folder of the user's own, so no
// other local user can plant anything under the names the program uses;
// the shared /tmp only when there is none.
TEST(TempFolder, PrefersTheUsersOwnFoldersOverTheSharedOne) {
  qiv::test::ScratchDir scratch("qiv-paths");
  const fs::path run = scratch / "run", cache = scratch / "cache", home = scratch / "home", foreign = scratch / "foreign";
  for (const auto& d : {run, cache, home, foreign}) fs::create_directories(d);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  }
  qiv::test::WriteAll(scratch / "a-file", "x");

  struct Case {
    const char* name;
    std::optional<std::string> tmpdir, runtime, cache_home, home_dir;
    std::string want;
    bool needs_root = false;
  } cases[] = {
      {"TMPDIR wins", "/some/where", run.string(), cache.string(), home.string(), "/some/where/"},
      {"empty TMPDIR counts as unset", "", run.string(), cache.string(), home.string(), run.string() + "/"},
      {"runtime folder", std::nullopt, run.string(), cache.string(), home.string(), run.string() + "/"},
      {"runtime folder of another user", std::nullopt, foreign.string(), cache.string(), home.string(),
       cache.string() + "/", true},
      {"runtime folder missing", std::nullopt, (scratch / "gone").string(), cache.string(), home.string(),
       cache.string() + "/"},
      {"cache folder", std::nullopt, std::nullopt, cache.string(), home.string(), cache.string() + "/"},
      {"cache below home, made", std::nullopt, std::nullopt, std::nullopt, home.string(), home.string() + "/.cache/"},
      {"cache of another user", std::nullopt, std::nullopt, foreign.string(), home.string(), "/tmp/", true},
      {"cache is a file", std::nullopt, std::nullopt, (scratch / "a-file").string(), home.string(), "/tmp/"},
      {"nothing of our own", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    EnvScope t("TMPDIR", c.tmpdir), r("XDG_RUNTIME_DIR", c.runtime), ch("XDG_CACHE_HOME", c.cache_home),
        h("HOME", c.home_dir);
    EXPECT_EQ(platform::TempFolder(), c.want);
  }
  // A cache folder made here is private.
  struct stat st;
  ASSERT_EQ(stat((home / ".cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The lock folder: the runtime folder only when it is ours.
  EnvScope t("TMPDIR", scratch.path().string());
  {
    EnvScope r("XDG_RUNTIME_DIR", run.string());
    EXPECT_EQ(platform::RuntimeFolder(), run.string() + "/");
  }
  if (root) {
    EnvScope r("XDG_RUNTIME_DIR", foreign.string());
    EXPECT_EQ(platform::RuntimeFolder(), scratch.path().string() + "/");
  }
}

// OpenOwnFile keeps only a regular file of ours with one name, never
// follows or blocks, and truncates only after the checks.
TEST(OpenOwnFile, OpensOnlyARegularFileOfOurs) {
  qiv::test::ScratchDir scratch("qiv-paths");
  const fs::path path = scratch / "state", victim = scratch / "victim";
  EXPECT_EQ(qiv::test::ForEachPlanted(path, victim, [&](const qiv::test::PlantedKind& k) {
    SCOPED_TRACE(k.name);
    int want = k.kind == qiv::test::Planted::kLinkToVictim || k.kind == qiv::test::Planted::kDanglingLink ? ELOOP
               : k.kind == qiv::test::Planted::kFifo || k.kind == qiv::test::Planted::kFolder           ? EINVAL
                                                                                                          : EPERM;
    for (int flags : {O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, O_RDWR | O_CREAT | O_APPEND}) {
      SCOPED_TRACE(flags);
      errno = 0;
      int fd = platform::OpenOwnFile(path.string(), flags);
      EXPECT_EQ(fd, -1);
      if (fd >= 0) close(fd);
      EXPECT_EQ(errno, want);
      EXPECT_TRUE(qiv::test::PlantedIntact(k.kind, path, victim));
    }
    std::string bytes = "unchanged";
    EXPECT_FALSE(platform::ReadOwnFile(path.string(), 1 << 20, &bytes));
    EXPECT_EQ(bytes, "");
  }), "");

  // Our own file: opened, made, truncated, and read up to the cap.
  fs::remove_all(path);
  int fd = platform::OpenOwnFile(path.string(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(platform::WriteFully(fd, "0123456789", 10));
  close(fd);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fcntl(fd = platform::OpenOwnFile(path.string(), O_RDONLY), F_GETFL) & O_NONBLOCK, 0) << "blocking again";
  close(fd);
  std::string bytes;
  EXPECT_TRUE(platform::ReadOwnFile(path.string(), 10, &bytes));
  EXPECT_EQ(bytes, "0123456789");
  errno = 0;
  EXPECT_FALSE(platform::ReadOwnFile(path.string(), 9, &bytes));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(bytes, "");
  fd = platform::OpenOwnFile(path.string(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(fs::file_size(path), 0u);
  errno = 0;
  EXPECT_EQ(platform::OpenOwnFile((scratch / "missing").string(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace

namespace {

// The scratch machines of these tests live in a private mount namespace, on
// small file systems mounted there: tmpfs mounts whose source names a
// device ("/dev/qiv-...") stand for block-device file systems, a plain
// tmpfs for one that is not a drive.
std::string Mount(const std::string& source, const fs::path& where, const std::string& size = "1m") {
  return "mkdir -p '" + where.string() + "' && mount -t tmpfs -o size=" + size + " '" + source + "' '" +
         where.string() + "'";
}

// A scratch folder made by the outer run and handed to the run inside the
// namespace through the environment.
fs::path NamespaceRoot(std::unique_ptr<qiv::test::ScratchDir>* keep) {
  if (!qiv::testing::InMountNamespace()) {
    *keep = std::make_unique<qiv::test::ScratchDir>("qiv-drives");
    setenv("QIV_TEST_NAMESPACE_ROOT", (*keep)->path().c_str(), 1);
  }
  return std::getenv("QIV_TEST_NAMESPACE_ROOT");
}

}  // namespace

TEST(FixedDrives, AScratchMachineListsOnlyItsOwnBlockDeviceMounts) {
  std::unique_ptr<qiv::test::ScratchDir> keep;
  const fs::path root = NamespaceRoot(&keep);
  QIV_RUN_IN_MOUNT_NAMESPACE(Mount("tmpfs", root, "2m") + " && " + Mount("/dev/qiv-b", root / "mnt/b") + " && " +
                             Mount("/dev/qiv-a", root / "mnt/a") + " && " +
                             Mount("/dev/qiv-c", root / "mnt/with blank") + " && " +
                             Mount("tmpfs", root / "mnt/not-a-drive"));
  EnvScope sysroot("QIV_SYSROOT", root.string());
  // The sysroot itself is on a plain tmpfs: not a drive; the device mounts
  // below it are, in path order, with the blank of a mount point unescaped.
  EXPECT_EQ(platform::FixedDrives(),
            (std::vector<std::string>{root.string() + "/mnt/a/", root.string() + "/mnt/b/",
                                      root.string() + "/mnt/with blank/"}));
  // A sysroot on a device file system is a drive of its own, first.
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=1m /dev/qiv-root '" + (root / "mnt/b").string() + "'").c_str()), 0);
  EnvScope inner("QIV_SYSROOT", (root / "mnt/b").string());
  EXPECT_EQ(platform::FixedDrives(), (std::vector<std::string>{root.string() + "/mnt/b/"}));
}

TEST(FreeBytes, AnswersForTheNearestExistingFolder) {
  std::unique_ptr<qiv::test::ScratchDir> keep;
  const fs::path root = NamespaceRoot(&keep);
  QIV_RUN_IN_MOUNT_NAMESPACE(Mount("/dev/qiv-free", root, "1m"));
  std::optional<uint64_t> empty = platform::FreeBytes(root.string());
  ASSERT_TRUE(empty);
  EXPECT_GT(*empty, 900u * 1024);
  EXPECT_LE(*empty, 1024u * 1024);
  // A folder that does not exist yet is answered for the mount it would be made on.
  EXPECT_EQ(platform::FreeBytes((root / "not/made/yet/").string()), empty);
  ASSERT_TRUE(qiv::test::WriteAll(root / "half", std::string(512 * 1024, 'x')));
  std::optional<uint64_t> after = platform::FreeBytes(root.string());
  ASSERT_TRUE(after);
  EXPECT_LE(*after, *empty - 512 * 1024);
}
