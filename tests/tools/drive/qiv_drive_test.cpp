// qiv-drive's parts that need no window: the command line, waiting for a
// log line, and control rectangles laid out from the skin package of the
// real program. (Clicking, answering boxes and pictures are exercised by the
// window runs of the end-to-end suite against the real program.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/test_files.h"
#include "tests/common/test_run.h"
#include "tools/drive/window_driver.h"

namespace {

using qiv::drive::ScreenRect;

// Each wrong command line: exit 2, the reason on the first line of standard error.
TEST(QivDrive, WrongCommandLinesSayWhatIsWrong) {
  struct Row {
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {{}, "qiv-drive: no verb\n"},
      {{"push", "--title", "T"}, "qiv-drive: unknown verb \"push\"\n"},
      {{"click", "--title", "T"}, "qiv-drive: click takes 1 argument(s)\n"},
      {{"click", "Btn_Install"}, "qiv-drive: click needs --title\n"},
      {{"wait-log", "only-a-file"}, "qiv-drive: wait-log takes 2 argument(s)\n"},
      {{"wait-window", "--title"}, "qiv-drive: --title needs a value\n"},
      {{"wait-window", "--title", "T", "--timeout", "soon"},
       "qiv-drive: --timeout takes whole seconds (0 to 86400), not \"soon\"\n"},
      {{"click", "Btn_Run", "--title", "T", "--x", "-3"}, "qiv-drive: --x takes a pixel count, not \"-3\"\n"},
      {{"shot", "a.png", "--title", "T", "--colour", "red"}, "qiv-drive: unknown option --colour\n"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> command = {QIV_DRIVE};
    command.insert(command.end(), row.args.begin(), row.args.end());
    qiv::test::RunResult r = qiv::test::RunProgram(command);
    EXPECT_EQ(r.code, 2) << testing::PrintToString(row.args);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), row.message) << testing::PrintToString(row.args);
  }
}

// wait-log: found when the text is appended after the driver started; a
// clear failure at the time limit (also for a file that never appears).
TEST(QivDrive, WaitLogWaitsForTheText) {
  qiv::test::ScratchDir dir("qiv-drive");
  const std::string log = (dir.path() / "qvQIV.log").string();
  ASSERT_TRUE(qiv::test::WriteAll(log, "[INFO] 1 - MessageLoop\r\n"));
  qiv::test::RunningProgram waiting({QIV_DRIVE, "wait-log", log, "page shown, page=[3]", "--timeout", "60"});
  ASSERT_TRUE(waiting.started());
  ASSERT_TRUE(qiv::test::WriteAll(log, "[INFO] 1 - MessageLoop\r\n[INFO] 1 - QivWnd page shown, page=[3].\r\n"));
  EXPECT_EQ(waiting.Wait(), 0) << waiting.Err();
  EXPECT_EQ(waiting.Err(), "");

  for (const std::string& file : {log, (dir.path() / "missing.log").string()}) {
    qiv::test::RunResult missed = qiv::test::RunProgram({QIV_DRIVE, "wait-log", file, "page=[9]", "--timeout", "0"});
    EXPECT_EQ(missed.code, 1);
    EXPECT_EQ(missed.err, "qiv-drive: \"page=[9]\" did not appear in " + file + " within the time limit\n");
  }
}

// Rectangles from the program's own skin package: the same for every window
// height (the controls float at fixed places), in the window's pixels at
// each scale factor; names it lacks and programs without a skin are errors.
TEST(QivDrive, ControlRectanglesComeFromTheProgramsSkin) {
  struct Row {
    const char* control;
    int height;
    ScreenRect want;
  } rows[] = {
      {"Btn_Install", 440, {160, 328, 320, 40}},
      {"Btn_Run", 440, {160, 328, 320, 40}},
      {"Caption_Close", 440, {608, 4, 24, 24}},
      {"Btn_Minimal", 440, {512, 400, 104, 24}},
      {"Edit_InstallFolder", 536, {161, 489, 295, 30}},  // hidden in the skin until the area opens
  };
  // A window on a screen scaled 2 or 3 has that many pixels per unit: the
  // same layout, in its pixels.
  for (const int scale : {1, 2, 3}) {
    for (const Row& row : rows) {
      ScreenRect r;
      std::string why;
      int found = 0;
      ASSERT_TRUE(qiv::drive::SkinControlRect(QIV_PROGRAM, row.control, 640 * scale, row.height * scale, &r, &why,
                                              &found))
          << why;
      EXPECT_EQ(found, scale);
      EXPECT_EQ(std::vector<int>({r.x, r.y, r.width, r.height}),
                std::vector<int>({row.want.x * scale, row.want.y * scale, row.want.width * scale,
                                  row.want.height * scale}))
          << row.control << " at scale " << scale;
    }
  }
  ScreenRect r;
  std::string why;
  EXPECT_FALSE(qiv::drive::SkinControlRect(QIV_PROGRAM, "Btn_Nothing", 640, 440, &r, &why));
  EXPECT_EQ(why, std::string("no control \"Btn_Nothing\" in the skin of ") + QIV_PROGRAM);
  EXPECT_FALSE(qiv::drive::SkinControlRect(QIV_DRIVE, "Btn_Install", 640, 440, &r, &why));
  EXPECT_EQ(why, std::string("no skin package in ") + QIV_DRIVE);
}

}  // namespace
