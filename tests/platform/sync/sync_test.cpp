#include "platform/sync/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/text/text.h"
#include "tests/common/planted_files.h"
#include "tests/common/test_files.h"

namespace {

TEST(Event, ManualAndAutoReset) {
  platform::Event manual(true, false);
  EXPECT_FALSE(manual.Wait(10));
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));  // stays set
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));

  platform::Event automatic(false, true);
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0));  // consumed by the first waiter
}

TEST(Event, WakesAWaiterOnAnotherThread) {
  platform::Event ev(false, false);
  platform::Thread t;
  std::atomic<bool> woke{false};
  ASSERT_TRUE(t.Start([&] { woke = ev.Wait(5000); }));
  ev.Set();
  ASSERT_TRUE(t.Join(5000));
  EXPECT_TRUE(woke);
}

TEST(Thread, StackSizeIdAndJoinTimeout) {
  platform::Thread t;
  size_t stack = 0;
  int tid = 0;
  platform::Event release(true, false);
  ASSERT_TRUE(t.Start(
      [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        tid = platform::CurrentThreadId();
        release.Wait();
      },
      10 * 1024 * 1024));
  EXPECT_FALSE(t.Join(50));  // still waiting for release
  EXPECT_TRUE(t.Running());
  release.Set();
  ASSERT_TRUE(t.Join(5000));
  EXPECT_GE(stack, 10u * 1024 * 1024);
  EXPECT_NE(tid, platform::CurrentThreadId());
  EXPECT_EQ(t.Id(), tid);
}

TEST(Thread, DetachedThreadKeepsItsStateAlive) {
  auto flag = std::make_shared<std::atomic<int>>(0);
  auto gate = std::make_shared<platform::Event>(true, false);
  {
    platform::Thread t;
    ASSERT_TRUE(t.Start([flag, gate] {
      gate->Wait();
      flag->store(1);
    }));
    EXPECT_FALSE(t.Join(10));
    t.Detach();
  }  // the Thread object is gone; the thread still runs on shared state
  gate->Set();
  EXPECT_TRUE(qiv::test::WaitUntil([&] { return flag->load() == 1; }));
}

TEST(InstanceLock, OneHolderPerNameAcrossProcesses) {
  setenv("XDG_RUNTIME_DIR", ::testing::TempDir().c_str(), 1);
  std::string name = "Prod A_qiv/" + std::to_string(getpid());
  platform::InstanceLock mine;
  ASSERT_TRUE(mine.TryClaim(name));
  EXPECT_EQ(platform::InstanceLock::LockFilePath(name).find('/', ::testing::TempDir().size()), std::string::npos);

  pid_t child = fork();
  if (child == 0) {
    platform::InstanceLock other, different;
    bool err = false;
    int code = (other.TryClaim(name, &err) ? 1 : 0) | (err ? 2 : 0) | (different.TryClaim(name + "_fork") ? 0 : 4);
    _exit(code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "held name must be refused without error; another name is free";
}

// Every product name gets a valid lock file of its own: long names, names
// that differ only in characters the readable part cannot show, and names
// that differ only far beyond the readable part.
TEST(InstanceLock, EveryNameGetsAValidLockOfItsOwn) {
  qiv::test::ScratchDir run("qiv-lock");
  setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);
  std::string japanese;
  for (int i = 0; i < 30; ++i) japanese += "\u65E5\u672C\u8A9E";
  const std::vector<std::string> names = {
      "Acme Suite_qiv", "Acme_Suite_qiv", "Acme/Suite_qiv", "Acme:Suite_qiv", "../../etc_qiv",
      std::string(300, 'A') + "_qiv", std::string(300, 'A') + "_qiv_fork", std::string(1000, 'B') + "1",
      std::string(1000, 'B') + "2", japanese + "_qiv", "", "_qiv",
  };
  std::vector<std::unique_ptr<platform::InstanceLock>> held;
  std::set<std::string> paths;
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 60));
    std::string path = platform::InstanceLock::LockFilePath(name);
    ASSERT_EQ(path.rfind(run.path().string() + "/qiv-", 0), 0u) << path;
    std::string file = path.substr(run.path().string().size() + 1);
    EXPECT_EQ(file.find('/'), std::string::npos);
    EXPECT_LE(file.size(), 120u);
    // The decoder turns a cut character into "?", which the readable part never holds itself.
    EXPECT_EQ(platform::Utf8ToWideString(file).find(L'?'), std::wstring::npos) << "whole characters only";
    EXPECT_TRUE(paths.insert(path).second) << "shared with another name";
    EXPECT_EQ(platform::InstanceLock::LockFilePath(name), path) << "the same name, the same file";
    auto lock = std::make_unique<platform::InstanceLock>();
    bool error = true;
    EXPECT_TRUE(lock->TryClaim(name, &error));
    EXPECT_FALSE(error);
    // A second claim of the same name is refused as "held", not as an error.
    platform::InstanceLock again;
    EXPECT_FALSE(again.TryClaim(name, &error));
    EXPECT_FALSE(error);
    held.push_back(std::move(lock));
  }
  EXPECT_EQ(platform::InstanceLock::LockFilePath("Quorvane Studio_qiv").substr(run.path().string().size() + 1, 24),
            "qiv-Quorvane_Studio_qiv-") << "the readable part";
}

// Whatever stands under the lock file's name and is not a file of ours is an
// error: never followed, never blocked on.
TEST(InstanceLock, PlantedLockFilesAreErrorsAndStayUntouched) {
  qiv::test::ScratchDir run("qiv-lock");
  setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);
  const std::string name = "Planted_qiv";
  const std::filesystem::path path = platform::InstanceLock::LockFilePath(name), victim = run / "victim";
  EXPECT_EQ(qiv::test::ForEachPlanted(path, victim, [&](const qiv::test::PlantedKind& k) {
    SCOPED_TRACE(k.name);
    platform::InstanceLock lock;
    bool error = false;
    EXPECT_FALSE(lock.TryClaim(name, &error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(qiv::test::PlantedIntact(k.kind, path, victim));
  }), "");
}

}  // namespace
