// The installers' command lines, switch by switch, and the host
// information file of the companion product.
#include "app/install_para.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/text/text.h"
#include "report/track_state.h"
#include "tests/app/startup/log_capture.h"
#include "tests/common/test_files.h"

namespace {

DownloadTaskEntry Entry(int32_t id, TaskKind kind, const wchar_t* name, const wchar_t* exe, bool start) {
  DownloadTaskEntry e;
  e.task_id = id;
  e.kind = kind;
  e.name = name;
  e.exe = exe;
  e.start_after_install = start;
  return e;
}

InstallParaInput Input() {
  InstallParaInput in;
  in.lang_code = L"ENG";
  in.install_path = L"/opt/";
  in.brand = L"Tessarin";
  in.product_name = L"Nodewise";
  in.temp_folder = L"/tmp/u/";
  in.main_hwnd = 0x1A2B;
  in.product_id = L"4711";
  in.host_version = L"5.1.0.2";
  in.qiv_version = L"3.0.3.0";
  in.select_lang = L"Deutsch";
  return in;
}

TEST(BuildInstallPara, TheMainProductThatIsStartedAfterwards) {
  TrackState::Get().ResetForTesting();
  std::vector<DownloadTaskEntry> tasks = {Entry(9876, TaskKind::kDotNet, L".NET Framework", L"", false),
                                          Entry(4711, TaskKind::kProduct, L"Nodewise", L"Nodewise.bin", true)};
  LogCapture::Get().Take();
  BuildInstallParaFor(tasks, Input());
  EXPECT_EQ(tasks[0].install_cmdline, L"/VERYSILENT /NOPAGE ");
  EXPECT_EQ(tasks[0].install_folder, L"");
  EXPECT_EQ(tasks[1].install_cmdline,
            L"/VERYSILENT /NOPAGE /LANG=ENG /LOG=\"/tmp/u/QIV-Nodewise.log\" /installpath: \"/opt/Tessarin/Nodewise/\""
            L" /DIR=\"/opt/Tessarin/Nodewise/\" /QIVWIN=1A2B");
  EXPECT_EQ(tasks[1].install_folder, L"/opt/Tessarin/Nodewise/");
  EXPECT_EQ(tasks[1].exe_path, L"/opt/Tessarin/Nodewise/Nodewise.bin");
  std::string log = LogCapture::Get().Take();
  EXPECT_NE(log.find(" - BuildInstallPara, common.\r\n"), std::string::npos);
  EXPECT_NE(log.find(" - BuildInstallPara, product startup=[1].\r\n"), std::string::npos);
  EXPECT_EQ(TrackState::Get().Fields().count(L"token"), 0u);
}

// StartupProduct names a dependent: it and the main product get its folder;
// a dependent that is not started gets no folder switches at all; extra
// switches go in unchanged (blanks make them several switches).
TEST(BuildInstallPara, ADependentThatIsStartedAfterwards) {
  TrackState::Get().ResetForTesting();
  std::vector<DownloadTaskEntry> tasks = {Entry(4711, TaskKind::kProduct, L"Nodewise", L"Nodewise.bin", false),
                                          Entry(501, TaskKind::kDependent, L"Lumen", L"lumen.bin", true),
                                          Entry(502, TaskKind::kDependent, L"Tidy", L"tidy.bin", false)};
  tasks[0].install_args = L"/TYPE=full";
  tasks[2].install_args = L"/A=1 /B=\"two words\"";
  LogCapture::Get().Take();
  BuildInstallParaFor(tasks, Input());
  EXPECT_EQ(tasks[0].install_cmdline,
            L"/VERYSILENT /NOPAGE /LANG=ENG /LOG=\"/tmp/u/QIV-Nodewise.log\" /installpath: \"/opt/Tessarin/Lumen/\""
            L" /DIR=\"/opt/Tessarin/Lumen/\" /QIVWIN=1A2B /TOKEN_PRODUCTINSTALL_ARG=/TYPE=full");
  EXPECT_EQ(tasks[0].exe_path, L"/opt/Tessarin/Lumen/Nodewise.bin");
  EXPECT_EQ(tasks[1].install_cmdline,
            L"/VERYSILENT /NOPAGE /LANG=ENG /LOG=\"/tmp/u/QIV-Lumen.log\" /QIVWIN=1A2B"
            L" /installpath: \"/opt/Tessarin/Lumen/\" /DIR=\"/opt/Tessarin/Lumen/\"");
  EXPECT_EQ(tasks[1].exe_path, L"/opt/Tessarin/Lumen/lumen.bin");
  EXPECT_EQ(tasks[2].install_cmdline,
            L"/VERYSILENT /NOPAGE /LANG=ENG /LOG=\"/tmp/u/QIV-Tidy.log\" /QIVWIN=1A2B"
            L" /TOKEN_PRODUCTINSTALL_ARG=/A=1 /B=\"two words\"");
  EXPECT_EQ(tasks[2].install_folder, L"");
  EXPECT_EQ(tasks[2].exe_path, L"");
  EXPECT_EQ(TrackState::Get().Field(L"token"), L"/A=1 /B=\"two words\"");  // the last one built
  std::string log = LogCapture::Get().Take();
  EXPECT_NE(log.find(" - BuildInstallPara product arg.\r\n"), std::string::npos);
  EXPECT_NE(log.find(" - BuildInstallPara dependent startup=[1].\r\n"), std::string::npos);
  EXPECT_NE(log.find(" - BuildInstallPara dependent arg.\r\n"), std::string::npos);
}

// The companion product gets " /NOTRUN" and the host information file only
// in the fork instance; as a main product it gets " /NOTRUN" alone.
TEST(BuildInstallPara, TheCompanionProductInTheForkInstance) {
  qiv::test::ScratchDir scratch("qiv-hostinfo");
  InstallParaInput in = Input();
  in.temp_folder = platform::Utf8ToWideString(scratch.path().string()) + L"/";
  in.main_hwnd = 0;
  std::vector<DownloadTaskEntry> normal = {Entry(10819, TaskKind::kDependent, L"Vantor", L"vtr.bin", false)};
  BuildInstallParaFor(normal, in);
  EXPECT_EQ(normal[0].install_cmdline.find(L"/NOTRUN"), std::wstring::npos);

  in.fork = true;
  std::vector<DownloadTaskEntry> fork = normal;
  BuildInstallParaFor(fork, in);
  const std::wstring& cmd = fork[0].install_cmdline;
  const std::wstring prefix = L"/VERYSILENT /NOPAGE /LANG=ENG /LOG=\"" + in.temp_folder +
                              L"QIV-Vantor.log\" /QIVWIN=0 /NOTRUN /HOSTINFOPATH=\"" + in.temp_folder +
                              L"qiv_fork_vtr_";
  ASSERT_EQ(cmd.compare(0, prefix.size(), prefix), 0) << platform::WideToUtf8String(cmd);
  ASSERT_EQ(cmd.size(), prefix.size() + 14 + 5);  // "%Y%m%d%H%M%S" + ".txt\""
  std::string path = platform::WideToUtf8String(cmd.substr(prefix.size() - in.temp_folder.size() - 13));
  path = path.substr(0, path.size() - 1);
  std::string utf16;
  for (char c : std::string("{\"product_id\":\"4711\",\"prodcutver\":\"5.1.0.2\",\"qivversion\":\"3.0.3.0\","
                            "\"selectlang\":\"Deutsch\"}")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  EXPECT_EQ(qiv::test::ReadAll(path), utf16);

  std::vector<DownloadTaskEntry> main = {Entry(10819, TaskKind::kProduct, L"Vantor", L"vtr.bin", true)};
  BuildInstallParaFor(main, in);
  EXPECT_EQ(main[0].install_cmdline.substr(main[0].install_cmdline.size() - 18), L" /QIVWIN=0 /NOTRUN");
}

// The install folder the installers can take: absolute, no double quote.
// Every folder that passes keeps the main product's switches whole: six
// quotes (log, /installpath:, /DIR) and the folder switch ends where it
// should; a quote in the folder would break that.
TEST(IsUsableInstallFolder, AbsoluteAndWithoutADoubleQuote) {
  struct Case {
    const wchar_t* folder;
    bool usable;
  } cases[] = {
      {L"/opt/Tessarin/", true},
      {L"/opt", true},
      {L"/", true},
      {L"/opt/My Apps/", true},                         // blanks are fine inside the quotes
      {L"/opt/Pr\u00fcfung/\u6570\u636e/", true},       // non-ASCII
      {L"/opt/a'b/", true},                             // only the double quote ends the switch
      {L"", false},
      {L"opt/Tessarin/", false},
      {L"./opt", false},
      {L"~/apps", false},                               // no shell expands it
      {L"C:\\Program Files", false},
      {L"/opt/a\"b/", false},
      {L"/opt/x\" /SILENT /DIR=\"/tmp", false},
      {L"\"/opt/quoted\"", false},
  };
  for (const Case& c : cases) {
    const std::string shown = platform::WideToUtf8String(c.folder);
    EXPECT_EQ(IsUsableInstallFolder(c.folder), c.usable) << shown;
    if (!c.usable) continue;
    InstallParaInput in = Input();
    in.install_path = c.folder;
    if (in.install_path.back() != L'/') in.install_path.push_back(L'/');
    std::vector<DownloadTaskEntry> tasks = {Entry(4711, TaskKind::kProduct, L"Nodewise", L"Nodewise.bin", true)};
    BuildInstallParaFor(tasks, in);
    const std::wstring& cmd = tasks[0].install_cmdline;
    EXPECT_EQ(std::count(cmd.begin(), cmd.end(), L'"'), 6) << shown;
    EXPECT_NE(cmd.find(L" /DIR=\"" + in.install_path + L"Tessarin/Nodewise/\" /QIVWIN="), std::wstring::npos) << shown;
  }
}

}  // namespace
