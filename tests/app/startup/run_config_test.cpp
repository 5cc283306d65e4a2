/*
 * These tests check how the run config file is written and read back through the QivMgr singleton.
 * WriteRunConfig saves the manager's run_config to the file named by run_config_path, going
 * through a ".tmp" file beside it. ReadRunConfig fills run_config from that file, and falls back
 * to default values when the file is damaged, unusable, too large or missing. Each test gets a
 * fresh folder and a reset manager, so no file or setting carries over from an earlier test.
 */
#include "app/run_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/qiv_mgr.h"
#include "log_capture.h"
#include "platform/text/text.h"
#include "tests/common/planted_files.h"
#include "tests/common/test_files.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const std::string& path) { return qiv::test::ReadAll(path); }

class RunConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Get();
    // The folder is named after the test and emptied first, so tests never share a file or find
    // one left by an earlier run.
    dir_ = LogCapture::Get().folder() + "runcfg-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ + "QIV_DOWNTASK_1201.xml";
    QivMgr::Get().ResetForTesting();
    // The path is set after the reset, so every test starts from the reset state but points at its
    // own file.
    QivMgr::Get().run_config_path = platform::Utf8ToWideString(path_);
  }
  std::string dir_, path_;
};

TEST_F(RunConfigTest, WrittenByteForByteAndReadBack) {
  QivMgr& mgr = QivMgr::Get();
  mgr.run_config.Status = L"1";
  mgr.run_config.JoinExp = L"1";
  mgr.run_config.SelectLang = L"Espa\u00F1ol";
  mgr.run_config.InstallPath = L"/opt/A&B <x>/";
  ASSERT_TRUE(WriteRunConfig(mgr));
  // The XML declaration ends in "\n" while every element line ends in "\r\n". The ñ is stored as
  // the two UTF-8 bytes C3 B1, and &, < and > are escaped. AgreeExtInstall comes out as 1 even
  // though this test never sets it.
  EXPECT_EQ(Read(path_),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<config>\r\n"
            "<Status>1</Status>\r\n"
            "<JoinExp>1</JoinExp>\r\n"
            "<SelectLang>Espa\xC3\xB1ol</SelectLang>\r\n"
            "<InstallPath>/opt/A&amp;B &lt;x&gt;/</InstallPath>\r\n"
            "<AgreeExtInstall>1</AgreeExtInstall>\r\n"
            "</config>\r\n");
  // A successful write leaves no temporary file behind.
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));

  RunConfig written = mgr.run_config;
  // Blanking run_config before the read proves that the values come from the file.
  mgr.run_config = RunConfig();
  ReadRunConfig(mgr);
  EXPECT_EQ(mgr.run_config.Status, written.Status);
  EXPECT_EQ(mgr.run_config.SelectLang, written.SelectLang);
  EXPECT_EQ(mgr.run_config.InstallPath, written.InstallPath);
  EXPECT_EQ(mgr.run_config.AgreeExtInstall, L"1");
}

TEST_F(RunConfigTest, ReadingPartialDamagedAndMissingFiles) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    // Field by field, "status only" and "empty agree" show that a missing AgreeExtInstall reads as
    // "1", an empty one as "", and a missing Status as "0". Every damaged file, and the missing
    // one, reads as a default RunConfig.
    RunConfig want;
  } cases[] = {
      {"status only", "<config><Status>1</Status></config>", {L"1", L"", L"", L"", L"1"}},
      {"empty agree", "<config><AgreeExtInstall/><JoinExp>1</JoinExp></config>", {L"0", L"1", L"", L"", L""}},
      {"empty agree pair", "<config><AgreeExtInstall></AgreeExtInstall></config>", {L"0", L"", L"", L"", L""}},
      {"truncated", "<?xml version=\"1.0\"?>\n<config>\r\n<Status>1</Status>\r\n<JoinE", {}},
      {"not xml", "\x01\x02garbage", {}},
      {"other root", "<settings><Status>1</Status></settings>", {}},
      {"empty file", "", {}},
      {"missing", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    // The content is written in binary mode, so each case's bytes reach the file exactly.
    if (c.content) std::ofstream(path_, std::ios::binary) << *c.content;
    // run_config is reset before each case so it cannot show the previous case's values.
    QivMgr::Get().run_config = RunConfig();
    ReadRunConfig(QivMgr::Get());
    const RunConfig& got = QivMgr::Get().run_config;
    EXPECT_EQ(got.Status, c.want.Status);
    EXPECT_EQ(got.JoinExp, c.want.JoinExp);
    EXPECT_EQ(got.SelectLang, c.want.SelectLang);
    EXPECT_EQ(got.InstallPath, c.want.InstallPath);
    EXPECT_EQ(got.AgreeExtInstall, c.want.AgreeExtInstall);
  }
}

// What is not a regular file of ours, or is over 1 MiB, counts as no file:
// never followed, never waited on, said in the log with its reason.
TEST_F(RunConfigTest, WhatIsNotASmallRegularFileOfOursCountsAsMissing) {
  const fs::path victim = dir_ + "victim.xml";
  // The warning carries the calling thread's id, so the read is expected to log on this thread.
  const std::string line = "[WARN] " + std::to_string(gettid()) + " - run config [" + path_ + "] not read, err=[";
  EXPECT_EQ(qiv::test::ForEachPlanted(path_, victim, [&](const qiv::test::PlantedKind& k) {
    SCOPED_TRACE(k.name);
    LogCapture::Get().Take();
    QivMgr::Get().run_config = RunConfig();
    ReadRunConfig(QivMgr::Get());
    EXPECT_EQ(QivMgr::Get().run_config.Status, L"0");
    EXPECT_EQ(QivMgr::Get().run_config.JoinExp, L"");
    // Neither the planted entry nor the file it may point at is changed by the read.
    EXPECT_TRUE(qiv::test::PlantedIntact(k.kind, path_, victim));
    EXPECT_NE(LogCapture::Get().Take().find(line), std::string::npos);
  }), "");

  // The size cap: 1 MiB is read, one byte more is not.
  const std::string head = "<config><Status>1</Status>", tail = "</config>";
  struct Case {
    size_t size;
    const wchar_t* status;
    const char* err;
  } sizes[] = {{kMaxRunConfigBytes, L"1", nullptr}, {kMaxRunConfigBytes + 1, L"0", "27"}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.size);
    // remove_all is used because a planted kind may have left a folder at the path.
    fs::remove_all(path_);
    // Spaces pad the file to exactly c.size bytes. For kMaxRunConfigBytes that is 26 head bytes,
    // kMaxRunConfigBytes − 35 spaces and 9 tail bytes.
    ASSERT_TRUE(qiv::test::WriteAll(path_, head + std::string(c.size - head.size() - tail.size(), ' ') + tail));
    LogCapture::Get().Take();
    QivMgr::Get().run_config = RunConfig();
    ReadRunConfig(QivMgr::Get());
    EXPECT_EQ(QivMgr::Get().run_config.Status, c.status);
    std::string log = LogCapture::Get().Take();
    if (c.err) {
      EXPECT_NE(log.find(line + c.err + "]."), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("not read"), std::string::npos) << log;
    }
  }
}

// The temporary file is always made anew: whatever stands under its name is
// replaced, never written through.
TEST_F(RunConfigTest, WriteNeverGoesThroughWhatStandsUnderTheTemporaryName) {
  const fs::path victim = dir_ + "victim.xml";
  QivMgr& mgr = QivMgr::Get();
  mgr.run_config.Status = L"1";
  EXPECT_EQ(qiv::test::ForEachPlanted(path_ + ".tmp", victim, [&](const qiv::test::PlantedKind& k) {
    SCOPED_TRACE(k.name);
    fs::remove_all(path_);
    // A folder at the temporary name cannot be replaced, so the write fails and no config file
    // appears.
    if (k.kind == qiv::test::Planted::kFolder) {
      EXPECT_FALSE(WriteRunConfig(mgr)) << "nothing can be made under that name";
      EXPECT_FALSE(fs::exists(path_));
      return;
    }
    EXPECT_TRUE(WriteRunConfig(mgr));
    EXPECT_EQ(qiv::test::ReadAll(victim), qiv::test::kVictimText);
    EXPECT_NE(qiv::test::ReadAll(path_).find("<Status>1</Status>"), std::string::npos);
    // After the write, the temporary name is gone and the config path is a regular file rather
    // than a link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path_ + ".tmp")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path_)));
  }), "");
}

TEST_F(RunConfigTest, ForkModeAndEmptyPathWriteNothingAndFailedWritesKeepTheOldFile) {
  QivMgr& mgr = QivMgr::Get();
  mgr.fork = true;
  // In fork mode the write fails and creates nothing.
  EXPECT_FALSE(WriteRunConfig(mgr));
  EXPECT_FALSE(fs::exists(path_));
  mgr.fork = false;
  ASSERT_TRUE(WriteRunConfig(mgr));
  std::string before = Read(path_);
  // A folder in the way of the temporary file makes the write fail: the
  // old file must stay whole.
  fs::create_directories(path_ + ".tmp");
  mgr.run_config.Status = L"1";
  EXPECT_FALSE(WriteRunConfig(mgr));
  EXPECT_EQ(Read(path_), before);
  mgr.run_config_path.clear();
  // With an empty path, the write fails.
  EXPECT_FALSE(WriteRunConfig(mgr));
}

}  // namespace
