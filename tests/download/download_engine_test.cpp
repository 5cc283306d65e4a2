// The download engine against the test CDN: whole downloads checked byte
// for byte, the split, callbacks and their order, stop and resume, faults.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "download/address_registry.h"
#include "download/downloader_manager.h"
#include "download/md5.h"
#include "platform/win/message_queue.h"
#include "tests/common/test_files.h"
#include "testing/cdn/cdn_fixture.h"
#include "tests/download/engine_support.h"
#include "tests/download/test_support.h"
#include "tests/download/engine_fixture.h"

using qiv::test::CountLine;
using qiv::test::Exists;
using qiv::test::FileSizeOf;
using qiv::test::ProgramLogText;
using qiv::test::Recorder;
using qiv::test::SameFile;
using qiv::test::W;

namespace {
using qiv::test::Engine;

TEST_F(Engine, FilesOfManySizesArriveByteForByte) {
  Begin();
  // Sizes cover an empty file, one byte, sizes that six does not divide evenly and a file of many
  // MiB, so every split path runs.
  const int64_t sizes[] = {0, 1, 1000, 1000003, 3 * 1048576 + 7, 48 * 1048576};
  // Each size is its own task with its own id from 100 up and its own Recorder, so one task's
  // callbacks are checked apart from the others.
  int id = 100;
  for (int64_t size : sizes) {
    SCOPED_TRACE(size);
    std::string file = "/pkg/f" + std::to_string(size) + ".bin";
    ASSERT_TRUE(cdn.AddFile(file, size, static_cast<uint32_t>(size)));
    Recorder one;
    // The callback is set before the task is added, so every event from "started" on reaches this
    // Recorder.
    dm->SetCallBack(&one);
    ASSERT_EQ(id, Add(Url(file), nullptr, nullptr, id));
    ASSERT_EQ(0, one.WaitResult(120000));
    std::string target = dir + "f" + std::to_string(size) + ".bin";
    EXPECT_TRUE(SameFile(cdn.root() + file, target));
    // A finished task leaves no partial file beside its target.
    EXPECT_FALSE(Exists(target + ".~P2S"));
    EXPECT_EQ(size, one.size());
    EXPECT_EQ(L"f" + W(std::to_string(size)) + L".bin", one.name());
    EXPECT_FALSE(one.bad_thread());
    auto seq = one.Sequence();
    // At least "started", "name", "size" and "finished"; progress events may add more, depending
    // on timing.
    ASSERT_GE(seq.size(), 4u);
    EXPECT_EQ("started", seq.front());
    EXPECT_EQ("finished", seq.back());
    ++id;
  }
  // The 1,000,003-byte file in six ranges: the remainder goes to range 0.
  std::string log = ProgramLogText();
  // The 1,000,003-byte case: 1000003 / 6 is 166667 with remainder 1, so range 0 takes 166668 and
  // each next start is the last start plus its length, up to 833336 + 166667 = 1000003, the file's
  // end.
  const char* splits[] = {"download: start_pos=[0], will_download=[166668], downloaed=[0]",
                          "download: start_pos=[166668], will_download=[166667], downloaed=[0]",
                          "download: start_pos=[333335], will_download=[166667], downloaed=[0]",
                          "download: start_pos=[500002], will_download=[166667], downloaed=[0]",
                          "download: start_pos=[666669], will_download=[166667], downloaed=[0]",
                          "download: start_pos=[833336], will_download=[166667], downloaed=[0]"};
  // At least once, because the log text holds every task run so far in this test.
  for (const char* line : splits) EXPECT_GE(CountLine(log, line), 1) << line;
}

TEST_F(Engine, PresentAndVerifiedFileGivesFourCallbacksWithoutTransfer) {
  Begin();
  ASSERT_TRUE(cdn.AddFile("/pkg/setup.exe", 2000000, 5));
  // The digest is taken from the served file, so the list's second entry matches it while its
  // first matches nothing; the run passes, so a match on any entry is enough.
  std::wstring md5 = GetFileMd5(W(cdn.root() + "/pkg/setup.exe"));
  std::wstring list = L"0123456789ABCDEF0123456789ABCDEF," + md5;
  for (wchar_t& c : list) c = static_cast<wchar_t>(std::towlower(c));  // the list is taken in upper case
  ASSERT_EQ(7, Add(Url("/pkg/setup.exe"), nullptr, list.c_str()));
  ASSERT_EQ(0, rec.WaitResult(60000));
  ASSERT_TRUE(SameFile(cdn.root() + "/pkg/setup.exe", dir + "setup.exe"));

  // Present, and its digest is the first entry: no transfer at all.
  std::wstring first = md5 + L",0123456789ABCDEF0123456789ABCDEF";
  // Snapshot of the range bytes served; equality below proves that the second task fetched
  // nothing.
  int64_t before = RangedBytes();
  Recorder again;
  dm->SetCallBack(&again);
  ASSERT_EQ(7, Add(Url("/pkg/setup.exe"), nullptr, first.c_str()));
  ASSERT_EQ(0, again.WaitResult(60000));
  // Exactly four callbacks: with no transfer there is no progress between "size" and "finished".
  EXPECT_EQ((std::vector<std::string>{"started", "name", "size", "finished"}), again.Sequence());
  EXPECT_EQ(0, again.progress_count());
  EXPECT_EQ(before, RangedBytes());
  EXPECT_GE(CountLine(ProgramLogText(), "check file md5 ok."), 1);

  // A list that begins with "," skips the digest and takes the CDN size.
  Recorder sized;
  dm->SetCallBack(&sized);
  std::wstring skip = L"," + md5;
  // The file from the first run is still in place, so checking it against the server's size ends
  // the task without a transfer.
  ASSERT_EQ(7, Add(Url("/pkg/setup.exe"), nullptr, skip.c_str()));
  ASSERT_EQ(0, sized.WaitResult(60000));
  EXPECT_EQ((std::vector<std::string>{"started", "name", "size", "finished"}), sized.Sequence());
  EXPECT_GE(CountLine(ProgramLogText(), "check file size ok."), 1);
  EXPECT_EQ(1, dm->GetTaskCount());  // the same id replaced the task each time
}

TEST_F(Engine, NullFolderMeansTheTemporaryFolder) {
  Begin();
  ASSERT_TRUE(cdn.AddFile("/t/tempfile.dat", 12345, 9));
  std::wstring url = Url("/t/tempfile.dat");
  // A null folder argument: the file goes to TMPDIR, or to /tmp when TMPDIR is unset.
  ASSERT_EQ(3, dm->AddTask(url.c_str(), nullptr, nullptr, 3, nullptr, nullptr, 1));
  ASSERT_EQ(0, rec.WaitResult(60000));
  // The folder is resolved here the same way the engine is expected to resolve it, to find the
  // file.
  std::string temp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  EXPECT_TRUE(SameFile(cdn.root() + "/t/tempfile.dat", temp + "/tempfile.dat"));
  ::unlink((temp + "/tempfile.dat").c_str());
}

TEST_F(Engine, Md5ThatMatchesNothingDeletesTheFile) {
  Begin();
  ASSERT_TRUE(cdn.AddFile("/pkg/bad.exe", 300000, 3));
  // A single digest that matches nothing: the task ends with 11, and both the target and its
  // partial file are removed.
  ASSERT_EQ(7, Add(Url("/pkg/bad.exe"), nullptr, L"0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_EQ(11, rec.WaitResult(120000));
  EXPECT_FALSE(Exists(dir + "bad.exe"));
  EXPECT_FALSE(Exists(dir + "bad.exe.~P2S"));
  EXPECT_GE(CountLine(ProgramLogText(), "handle download finished, check file md5 failed!"), 1);
}

TEST_F(Engine, GivenNameWithWindowsInvalidCharactersIsCleaned) {
  Begin();
  ASSERT_TRUE(cdn.AddFile("/pkg/a.bin", 5000, 4));
  // Each of : * ? " < > | becomes "_", eight characters in all here, and ".exe" is kept.
  ASSERT_EQ(7, Add(Url("/pkg/a.bin"), "in:va*l?d\"<>|.exe"));
  ASSERT_EQ(0, rec.WaitResult(60000));
  EXPECT_TRUE(SameFile(cdn.root() + "/pkg/a.bin", dir + "in_va_l_d____.exe"));
}

TEST_F(Engine, BadInputEndsInItsCode) {
  Begin();
  ASSERT_TRUE(cdn.AddFile("/pkg/a.bin", 5000, 4));
  // A URL without a path is refused at once.
  std::wstring nopath = W("http://127.0.0.2:" + std::to_string(cdn.port()));
  // Refusals at AddTask return -1 and send no callback, so no Recorder is set for them.
  EXPECT_EQ(-1, dm->AddTask(nopath.c_str(), W(dir).c_str(), nullptr, 8, nullptr, nullptr, 0));
  EXPECT_GE(CountLine(ProgramLogText(), "parse url diy failed!"), 1);
  EXPECT_EQ(-1, dm->AddTask(Url("/pkg/a.bin").c_str(), L"", nullptr, 8, nullptr, nullptr, 0));
  // Id 0 is refused like an empty folder.
  EXPECT_EQ(-1, dm->AddTask(Url("/pkg/a.bin").c_str(), W(dir).c_str(), nullptr, 0, nullptr, nullptr, 0));

  // An unresolvable host: examining the remote file fails (5).
  {
    Recorder r;
    dm->SetCallBack(&r);
    // AddTask returns the id once it has accepted the task; the failure arrives later as the
    // result callback.
    EXPECT_EQ(9, dm->AddTask(L"http://no-such-host.invalid/a.bin", W(dir).c_str(), nullptr, 9, nullptr, nullptr, 0));
    EXPECT_EQ(5, r.WaitResult(120000));
    EXPECT_GE(CountLine(ProgramLogText(), "get remote site info, init host failed!"), 1);
  }
  // A save folder that cannot be created (a file is in the way): 9.
  {
    Recorder r;
    dm->SetCallBack(&r);
    std::string blocker = dir + "blocker";
    // A regular file named "blocker" makes "blocker/sub" impossible to create as a folder.
    ASSERT_EQ(0, ::close(::open(blocker.c_str(), O_CREAT | O_WRONLY, 0644)));
    std::wstring folder = W(blocker + "/sub");
    EXPECT_EQ(10, dm->AddTask(Url("/pkg/a.bin").c_str(), folder.c_str(), nullptr, 10, nullptr, nullptr, 0));
    EXPECT_EQ(9, r.WaitResult(60000));
    EXPECT_GE(CountLine(ProgramLogText(), "create null file failed!"), 1);
  }
  // A redirect loop: examining fails after a bounded number of hops (5).
  {
    Recorder r;
    dm->SetCallBack(&r);
    qiv::testing::CdnRule loop;
    loop.redirect = "/pkg/loop.bin";
    ASSERT_TRUE(cdn.SetRule("*", "/pkg/loop.bin", loop));
    // The rule redirects the path to itself, so every hop returns the same redirect until the
    // engine gives up.
    EXPECT_EQ(11, dm->AddTask(Url("/pkg/loop.bin").c_str(), W(dir).c_str(), nullptr, 11, nullptr, nullptr, 0));
    EXPECT_EQ(5, r.WaitResult(120000));
    EXPECT_GE(CountLine(ProgramLogText(), "http download, more than 10 redirects."), 1);
    EXPECT_FALSE(Exists(dir + "loop.bin"));
  }
}

// Window mode: every event is queued and announced to the window, which
// takes them one per message, in order, as values it owns.
TEST_F(Engine, WindowModeDeliversTheEventsInOrder) {
  Begin();
  ASSERT_TRUE(cdn.AddFile("/pkg/w.bin", 700000, 6));
  // The message the engine posts to the window; the handler ignores every other message.
  constexpr uint32_t kEngineMessage = platform::WM_APP + 1;
  std::vector<std::string> seen;
  int result = -1;
  int progress = 0;
  platform::HWND window = platform::CreateWindowHandle(
      [&](platform::HWND, uint32_t message, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
        if (message != kEngineMessage) return 0;
        ns_VDL::EngineEvent event;
        // Each message must find an event waiting; one event is taken per message.
        EXPECT_TRUE(dm->TakeEvent(&event));
        EXPECT_EQ(7, event.task_id);
        if (std::holds_alternative<ns_VDL::StartedEvent>(event.what)) seen.push_back("started");
        if (auto* name = std::get_if<ns_VDL::FileNameEvent>(&event.what)) {
          // The wide name is copied character by character, which is enough for this ASCII name.
          seen.push_back("name " + std::string(name->name.begin(), name->name.end()));
        }
        if (auto* size = std::get_if<ns_VDL::FileSizeEvent>(&event.what)) seen.push_back("size " + std::to_string(size->size));
        if (std::holds_alternative<ns_VDL::ProgressEvent>(event.what)) ++progress;
        if (auto* end = std::get_if<ns_VDL::ResultEvent>(&event.what)) result = end->code;
        return 0;
      });
  dm->SetNotifyWindow(window, kEngineMessage);
  ASSERT_EQ(7, Add(Url("/pkg/w.bin"), nullptr));
  // The test pumps this thread's messages itself, since the handler runs only when a message is
  // dispatched; it stops once the result event has been seen.
  ASSERT_TRUE(qiv::test::WaitUntil([&] {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, true)) platform::DispatchMessage(msg);
    return result >= 0;
  }));
  EXPECT_EQ(0, result);
  // Progress events are counted, not recorded, because their number depends on timing.
  EXPECT_EQ((std::vector<std::string>{"started", "name w.bin", "size 700000"}), seen);
  ns_VDL::EngineEvent left;
  // After the result event, the queue must be empty.
  EXPECT_FALSE(dm->TakeEvent(&left));  // one event per message, none left over
  EXPECT_TRUE(SameFile(cdn.root() + "/pkg/w.bin", dir + "w.bin"));
  // The window is destroyed only after the last event has been taken.
  platform::DestroyWindowHandle(window);
}

}  // namespace
