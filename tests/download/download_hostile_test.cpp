// The download engine against hostile peers, planted files and odd input:
// every case ends with the right file or with no file, never a wrong one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "download/download_http.h"
#include "download/segment_plan.h"
#include "tests/common/test_files.h"
#include "tests/download/engine_fixture.h"

using namespace qiv::test;

namespace {

std::string Fresh(size_t from) { return ProgramLogText().substr(from); }

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Server answers that break the protocol: a wrong range, a whole file for a
// range, chunked bodies, sizes that are not sizes. A case either delivers
// the file byte for byte or fails without leaving a target behind.
TEST_F(Engine, WrongAnswersNeverMakeAWrongFile) {
  Begin();
  struct Case {
    const char* name;
    qiv::testing::CdnRule rule;
    int code;             // 0: the file arrives intact
    const char* log_line;
  };
  auto rule = [](auto set) {
    qiv::testing::CdnRule r;
    set(r);
    return r;
  };
  const Case cases[] = {
      {"shifted.bin", rule([](auto& r) { r.range_shift = 7; }), 3,
       "http download, answer is not the range asked for, first=[166667], last=[333333]."},
      {"whole.bin", rule([](auto& r) { r.ranges_from_zero_only = true; }), 0,
       "server ignores ranges: one connection from now on."},
      {"chunked.bin", rule([](auto& r) { r.chunked = true; }), 3,
       "http download, transfer encoding=[chunked] refused."},
      {"negative.bin", rule([](auto& r) { r.length_value = "-5"; }), 3, "http download, target file size=[0]"},
      {"letters.bin", rule([](auto& r) { r.length_value = "abc"; }), 3, "http download, target file size=[0]"},
      {"huge.bin", rule([](auto& r) { r.length_value = "99999999999999999999"; }), 3,
       "http download, target file size=[0]"},
      {"prefixed.bin", rule([](auto& r) { r.extra_header = "X-Original-Content-Length: 5"; }), 0,
       "http download, target file size=[1000002]"},
  };
  int id = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = std::string("/h/") + c.name;
    ASSERT_TRUE(cdn.AddFile(file, 1000002, static_cast<uint32_t>(id)));
    ASSERT_TRUE(cdn.SetRule("*", file, c.rule));
    size_t from = ProgramLogText().size();
    Recorder r;
    dm->SetCallBack(&r);
    ASSERT_EQ(id, Add(Url(file), nullptr, nullptr, id));
    EXPECT_EQ(c.code, r.WaitResult(180000));
    EXPECT_GE(CountLine(Fresh(from), c.log_line), 1) << c.log_line;
    if (c.code == 0) {
      EXPECT_TRUE(SameFile(cdn.root() + file, dir + c.name));
    } else {
      EXPECT_FALSE(Exists(dir + c.name));
    }
    ++id;
  }
}

// A partial file planted as a link to a file outside the folder, with the
// size and a record that invite a resume: the link is removed, not followed.
TEST_F(Engine, PlantedLinkAsPartialFileIsNotFollowed) {
  Begin();
  const int64_t size = 300000;
  ASSERT_TRUE(cdn.AddFile("/pkg/l.bin", size, 51));
  ScratchDir outside("qiv-outside");
  std::string precious = (outside / "precious").string();
  std::vector<SegmentRecord> table = SplitRanges(size, 6);
  ASSERT_TRUE(WriteAll(precious, std::string(static_cast<size_t>(size), 'P') + EncodeResumeRecord(table)));
  std::string before = ReadAll(precious);
  ASSERT_EQ(0, ::symlink(precious.c_str(), (dir + "l.bin.~P2S").c_str()));
  ASSERT_EQ(7, Add(Url("/pkg/l.bin"), nullptr));
  ASSERT_EQ(0, rec.WaitResult(60000));
  EXPECT_EQ(before, ReadAll(precious));
  EXPECT_FALSE(IsLink(dir + "l.bin"));
  EXPECT_TRUE(SameFile(cdn.root() + "/pkg/l.bin", dir + "l.bin"));
}

// A second task on the same target cannot take the partial file over: it
// fails with 9 and says why, and the first finishes with the right file.
TEST_F(Engine, SecondTaskOnTheSameTargetFailsClearly) {
  Begin();
  const int64_t size = 6 << 20;
  ASSERT_TRUE(cdn.AddFile("/pkg/twice.bin", size, 52));
  qiv::testing::CdnRule slow;
  slow.rate = 200000;  // about five seconds in all
  ASSERT_TRUE(cdn.SetRule("*", "*", slow));
  ASSERT_EQ(7, Add(Url("/pkg/twice.bin"), nullptr));
  ASSERT_TRUE(WaitUntil([&] {
    ns_VDL::TaskInfo info;
    return dm->GetTaskInfo(7, &info) && info.downloaded > 0;
  }));
  size_t from = ProgramLogText().size();
  Recorder other;
  ns_VDL::DownloaderManager second;
  second.SetCallBack(&other);
  std::wstring url = Url("/pkg/twice.bin");
  ASSERT_EQ(8, second.AddTask(url.c_str(), W(dir).c_str(), nullptr, 8, nullptr, nullptr, false));
  EXPECT_EQ(9, other.WaitResult(120000));
  EXPECT_GE(CountLine(Fresh(from), "partial file=[" + dir + "twice.bin.~P2S] is in use by another download."), 1);
  EXPECT_EQ(-1, rec.WaitResult(0));  // the first one is still at work
  ASSERT_EQ(0, rec.WaitResult(120000));
  EXPECT_TRUE(SameFile(cdn.root() + "/pkg/twice.bin", dir + "twice.bin"));
}

// Resume records that do not tile the file are not trusted: the partial
// file starts anew and the file arrives whole.
TEST_F(Engine, RecordsWithHolesStartAnew) {
  Begin();
  const int64_t size = 600000;
  ASSERT_TRUE(cdn.AddFile("/pkg/r.bin", size, 53));
  const int64_t big = INT64_MAX - 5;
  struct Case {
    const char* what;
    std::vector<SegmentRecord> table;
  } cases[] = {
      {"segment 0 done, the others empty", {{0, 10, 10}, {10, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 0, 0}}},
      {"a length near 2^63", {{0, big, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {"overlapping ranges",
       {{0, 100000, 100000}, {50000, 100000, 0}, {150000, 100000, 0}, {250000, 100000, 0}, {350000, 100000, 0},
        {450000, 150000, 0}}},
      {"a count past its range",
       {{0, 100000, 100001}, {100000, 100000, 0}, {200000, 100000, 0}, {300000, 100000, 0}, {400000, 100000, 0},
        {500000, 100000, 0}}},
  };
  int id = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteAll(dir + "r.bin.~P2S", std::string(static_cast<size_t>(size), '\0') + EncodeResumeRecord(c.table)));
    ::unlink((dir + "r.bin").c_str());
    size_t from = ProgramLogText().size();
    Recorder r;
    dm->SetCallBack(&r);
    ASSERT_EQ(id, Add(Url("/pkg/r.bin"), nullptr, nullptr, id));
    ASSERT_EQ(0, r.WaitResult(60000));
    EXPECT_TRUE(SameFile(cdn.root() + "/pkg/r.bin", dir + "r.bin"));
    EXPECT_EQ(0, CountLine(Fresh(from), "check file resume ok."));
    ++id;
  }
}

// Names: the caller's name is the name used, as one path component inside
// the folder; a redirect never renames it.
TEST_F(Engine, NamesStayOneComponentInTheFolder) {
  Begin();
  ASSERT_TRUE(cdn.AddFile("/pkg/n.bin", 4000, 54));
  ASSERT_TRUE(cdn.AddFile("/pkg/victim.txt", 3000, 55));
  struct Case {
    const char* given;
    const char* lands_as;
  } cases[] = {
      {"../../escaped.", "____escaped"},
      {"..", "n.bin"},
      {"a/b.bin", "a_b.bin"},
      {"sub\\x.bin", "sub_x.bin"},
  };
  int id = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    Recorder r;
    dm->SetCallBack(&r);
    ASSERT_EQ(id, Add(Url("/pkg/n.bin"), c.given, nullptr, id));
    ASSERT_EQ(0, r.WaitResult(60000));
    EXPECT_TRUE(SameFile(cdn.root() + "/pkg/n.bin", dir + c.lands_as));
    ++id;
  }
  EXPECT_FALSE(Exists(dir + "../../escaped."));
  EXPECT_FALSE(Exists(dir + "../escaped."));

  // With a given name, a redirect to another file name leaves that file alone.
  ASSERT_TRUE(WriteAll(dir + "victim.txt", "keep me"));
  qiv::testing::CdnRule moved;
  moved.redirect = "/pkg/victim.txt";
  ASSERT_TRUE(cdn.SetRule("*", "/pkg/f.bin", moved));
  Recorder r;
  dm->SetCallBack(&r);
  ASSERT_EQ(id, Add(Url("/pkg/f.bin"), "f.bin", nullptr, id));
  ASSERT_EQ(0, r.WaitResult(60000));
  EXPECT_EQ("keep me", ReadAll(dir + "victim.txt"));
  EXPECT_TRUE(SameFile(cdn.root() + "/pkg/victim.txt", dir + "f.bin"));
}

// Slow headers are cut like a stalled body; a URL whose decoded form holds
// control characters is refused; a name too long for the partial file's
// name is shortened.
TEST_F(Engine, SlowHeadersOddUrlsAndLongNames) {
  Begin();
  ASSERT_TRUE(cdn.AddFile("/pkg/s.bin", 5000, 56));
  qiv::testing::CdnRule crawl;
  crawl.header_byte_ms = 30;
  ASSERT_TRUE(cdn.SetRule("*", "/pkg/s.bin", crawl));
  CDownloadBase::SetHeaderLimitForTesting(300);
  size_t from = ProgramLogText().size();
  ASSERT_EQ(7, Add(Url("/pkg/s.bin"), nullptr));
  EXPECT_EQ(5, rec.WaitResult(120000));
  CDownloadBase::SetHeaderLimitForTesting(16000);
  EXPECT_GE(CountLine(Fresh(from), "get remote site info, result=[0]"), 1);
  EXPECT_NE(std::string::npos, Fresh(from).find("http download, headers too slow, size=["));

  std::wstring injected = Url("/pkg/s.bin%0D%0AX-Injected:%201");
  from = ProgramLogText().size();
  EXPECT_EQ(-1, dm->AddTask(injected.c_str(), W(dir).c_str(), nullptr, 8, nullptr, nullptr, false));
  EXPECT_GE(CountLine(Fresh(from), "download url holds control characters."), 1);

  ASSERT_TRUE(cdn.AddFile("/pkg/l.bin", 5000, 57));
  std::string long_name = std::string(250, 'a') + ".bin";  // its partial name would have 259 bytes
  Recorder r;
  dm->SetCallBack(&r);
  ASSERT_EQ(9, Add(Url("/pkg/l.bin"), long_name.c_str(), nullptr, 9));
  ASSERT_EQ(0, r.WaitResult(60000));
  std::string shortened = std::string(246, 'a') + ".bin";  // 250 bytes: with ".~P2S", 255
  EXPECT_TRUE(SameFile(cdn.root() + "/pkg/l.bin", dir + shortened));
}

}  // namespace
