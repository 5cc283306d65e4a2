// The main window's rules without a window: the progress bar's pacing, the
// turn each failure takes under the shared retry count, the texts filled
// from the language document.
#include "ui/setup_rules.h"

#include <gtest/gtest.h>

#include "app/lang_table.h"

namespace {

TEST(ProgressPacer, DownloadFillsSeventyThenTheInstallCreepsAndNothingMovesBack) {
  ProgressPacer p;
  // Below 69 % the increment stays 0, whatever the time.
  p.SetDownloadPercent(40);
  for (int i = 0; i < 100; ++i) p.Tick(240, false);
  EXPECT_EQ(p.maximum(), 40);
  EXPECT_EQ(p.increment(), 0.0f);
  // A lower percent after a retry: the bar stays where it was.
  p.SetDownloadPercent(12);
  EXPECT_EQ(p.Tick(240, false), 40);
  EXPECT_EQ(p.shown(), 12);
  // From 69 %: 30 / 240 = 0.125 per tick, so 8 ticks make one percent.
  p.SetDownloadPercent(69);
  for (int i = 0; i < 8; ++i) p.Tick(240, false);
  EXPECT_EQ(p.maximum(), 70);
  // A message box holds it.
  for (int i = 0; i < 50; ++i) p.Tick(240, true);
  EXPECT_EQ(p.maximum(), 70);
  // The increment stops at 28: 69 + 28 = 97 at most.
  for (int i = 0; i < 1000; ++i) p.Tick(240, false);
  EXPECT_EQ(p.maximum(), 97);
  p.SetDownloadPercent(70);
  EXPECT_EQ(p.Tick(240, false), 98);
  // A fall below 69 resets the increment, but not the bar.
  p.SetDownloadPercent(50);
  EXPECT_EQ(p.Tick(240, false), 98);
  EXPECT_EQ(p.shown(), 50);
  // A zero or negative install time does not divide by zero.
  ProgressPacer q;
  q.SetDownloadPercent(70);
  EXPECT_EQ(q.Tick(0, false), 98);
}

TEST(ProgressPacer, DownloadPercentIsSeventyPercentOfTheStartedShare) {
  EXPECT_EQ(DownloadPercent(0, 0, 1, 1), std::nullopt);
  EXPECT_EQ(DownloadPercent(-5, 0, 1, 1), std::nullopt);
  EXPECT_EQ(DownloadPercent(100, 50, 0, 0), std::nullopt);
  EXPECT_EQ(DownloadPercent(100, 100, 1, 1), 70);
  EXPECT_EQ(DownloadPercent(100, 50, 2, 1), 17);  // one of two tasks started, half of it
  EXPECT_EQ(DownloadPercent(int64_t{8} << 30, int64_t{4} << 30, 3, 3), 35);  // beyond 32 bits
}

TEST(FailureSteps, DownloadsAndInstallersShareOneCount) {
  // Five download failures and three installer failures: the eighth prompts.
  int count = 0;
  const bool download[] = {true, true, false, true, false, true, false, true};
  for (bool d : download) {
    ASSERT_EQ(NextFailureStep(count, false, false), FailureStep::kRetry) << d;
    ++count;
  }
  EXPECT_EQ(count, 8);
  EXPECT_EQ(NextFailureStep(count, false, false), FailureStep::kMaxRetry);

  struct Case {
    int count;
    bool tray_exit, optional_install;
    FailureStep step;
  } cases[] = {
      {0, true, true, FailureStep::kRetry},  // retried silently whatever else holds
      {7, true, false, FailureStep::kRetry},
      {8, false, false, FailureStep::kMaxRetry},
      {9, false, false, FailureStep::kLastRetryFailed},
      {20, false, false, FailureStep::kLastRetryFailed},
      {8, true, false, FailureStep::kTrayExit},  // Exit chosen in the tray: no more questions
      {9, true, true, FailureStep::kTrayExit},
      {8, false, true, FailureStep::kRecordOnly},  // an optional installer only records its code
      {12, false, true, FailureStep::kRecordOnly},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextFailureStep(c.count, c.tray_exit, c.optional_install), c.step)
        << c.count << " " << c.tray_exit << " " << c.optional_install;
  }
}

TEST(FormatLangText, FillsPlaceholdersInOrderAndNeverReadsTheTextAsAFormat) {
  struct Case {
    std::wstring format;
    std::vector<FormatArg> args;
    std::wstring out;
  } cases[] = {
      {L"%s is still installing,%d%s finished.", {std::wstring(L"Nodewise"), int64_t{42}, std::wstring(L"%")},
       L"Nodewise is still installing,42% finished."},
      {L"Error Code : 0x%08x.", {int64_t{0x1F}}, L"Error Code : 0x0000001f."},
      {L"Error Code : 0x%08x.", {int64_t{-1}}, L"Error Code : 0xffffffff."},
      {L"%ls and %i and %X", {std::wstring(L"a"), int64_t{-3}, int64_t{255}}, L"a and -3 and FF"},
      {L"100%% sure", {}, L"100% sure"},
      // Missing or mismatched arguments leave the placeholder.
      {L"%s waits for %s", {std::wstring(L"one")}, L"one waits for %s"},
      {L"%d items", {std::wstring(L"x")}, L"%d items"},
      // A brand holding a placeholder is text, not a format.
      {L"%s installed", {std::wstring(L"Br%s%n%d")}, L"Br%s%n%d installed"},
      {L"trailing %", {}, L"trailing %"},
      {L"%5d|%-4s|", {int64_t{42}, std::wstring(L"ab")}, L"   42|ab  |"},
  };
  for (const Case& c : cases) {
    std::wstring out;
    switch (c.args.size()) {
      case 0: out = FormatLangText(c.format, {}); break;
      case 1: out = FormatLangText(c.format, {c.args[0]}); break;
      case 2: out = FormatLangText(c.format, {c.args[0], c.args[1]}); break;
      default: out = FormatLangText(c.format, {c.args[0], c.args[1], c.args[2]}); break;
    }
    EXPECT_EQ(out, c.out) << std::string(c.format.begin(), c.format.end());
  }
}

TEST(GetTipMsg, EachResultCodeHasItsText) {
  LangTable lang(1033, 1033);
  ASSERT_TRUE(loadLangXMLFrom(lang, L"Tessarin", [] {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Lang>"
        "<item name=\"errmsg_connect\">Network error, please check and retry.</item>"
        "<item name=\"errmsg_disk\">Do not have enough space. %s installed failed.</item>"
        "<item name=\"errmsg_md5\">File download or verify failed</item>"
        "<item name=\"errmsg_downfailed\">Sorry! Failed to download %s.</item></Lang>";
    static std::vector<uint8_t> bytes(xml.begin(), xml.end());
    return std::optional<std::span<const uint8_t>>(bytes);
  }()));
  struct Case {
    int code;
    std::wstring text;
  } cases[] = {
      {2, L"Network error, please check and retry."},
      {5, L"Network error, please check and retry."},
      {10, L"Do not have enough space. Nodewise installed failed."},
      {11, L"File download or verify failed"},
      {1, L"Sorry! Failed to download Nodewise.\r\nError Code : 0x00000001."},
      {6, L"Sorry! Failed to download Nodewise.\r\nError Code : 0x00000006."},
      {404, L"Sorry! Failed to download Nodewise.\r\nError Code : 0x00000194."},
  };
  for (const Case& c : cases) EXPECT_EQ(GetTipMsg(lang, L"Nodewise", c.code), c.text) << c.code;
}

}  // namespace
