/*
 * Checks LangTable against the shipped app/lang.xml. The constructor picks the current language
 * from a locale id, and LangCode maps a language name to a three-letter code. loadLangXMLFrom
 * fills the texts that LangText looks up, putting the brand in place of the document's own name.
 * The tests also pin the exact English text of every key, the fifteen language names and how
 * malformed documents are rejected.
 */
#include "app/lang_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// Reads the whole file as bytes; if it cannot be opened the string comes back empty, which the
// loader rejects.
std::string LangXml() {
  std::ifstream in(std::string(QIV_SOURCE_DIR) + "/app/lang.xml", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A view over the string's bytes with no copy, so the string must outlive every use of the span.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// FindLocaleRow gives -1 for locale ids it has no row for, and the table then starts in English,
// as 1033 and 0 show. A found row names the current language directly; row 0 holds Français.
TEST(LangTable, LocaleRowsPickTheCurrentLanguage) {
  struct Case {
    uint32_t lcid;
    int row;
    const wchar_t* current;
  } cases[] = {
      {3082, 31, L"Espa\u00F1ol"}, {1033, -1, L"English"}, {29, 46, L"Svenska"}, {2060, 0, L"Fran\u00E7ais"},
      {9217, 64, L"\u064A\u0628\u0631\u0639"}, {1041, 11, L"\u65E5\u672C\u8A9E"}, {0, -1, L"English"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lcid);
    EXPECT_EQ(LangTable::FindLocaleRow(c.lcid), c.row);
    LangTable table(c.lcid, 1033);
    EXPECT_EQ(table.current(), c.current);
  }
}

TEST(LangTable, CodesAndTexts) {
  LangTable table(1033, 1033);
  // Names must match exactly: an unknown name gives ENG.
  EXPECT_EQ(table.LangCode(L"Deutsch"), L"DEU");
  // The name the table knows for RUS starts with a Latin P; only that spelling gives RUS.
  EXPECT_EQ(table.LangCode(L"P\u0443\u0441\u0441\u043A\u0438\u0439"), L"RUS");
  EXPECT_EQ(table.LangCode(L"Klingon"), L"ENG");
  EXPECT_EQ(table.LangCode(L"\u0420\u0443\u0441\u0441\u043A\u0438\u0439"), L"ENG");  // Cyrillic first letter is another name
  std::string xml = LangXml();
  ASSERT_TRUE(loadLangXMLFrom(table, L"Quorvane", Bytes(xml)));
  // Trailing spaces are part of the texts and are compared byte for byte.
  EXPECT_EQ(table.LangText(L"Btn_Install"), L"Install  ");
  EXPECT_EQ(table.LangText(L"Btn_Run"), L"Start Now   ");
  EXPECT_EQ(table.LangText(L"Lbl_Check"), L"{f 1}{c #434549}By clicking \"Install\", You agree to the {/c}{/f}");
  // The ampersand must come through as one character, leaving Policy at offset 35 of the English
  // text.
  EXPECT_EQ(table.LangText(L"tipmsg_licenseaccept").find(L"Policy & License"), 35u);
  // A missing key returns the key itself and is then kept in the map, which is why the count is
  // one above the document's 31 keys.
  EXPECT_EQ(table.LangText(L"no_such_key"), L"no_such_key");
  EXPECT_EQ(table.texts().count(L"no_such_key"), 1u);
  EXPECT_EQ(table.texts().size(), 32u);  // 31 keys of the document and the missing one
}

// Every key of the window's texts with its English text, byte for byte.
TEST(LangTable, TheDocumentAnswersEveryKey) {
  // Each English text must come out of the document unchanged, including trailing spaces, markup
  // in braces and %s or %d placeholders.
  const std::pair<const wchar_t*, const wchar_t*> kTexts[] = {
      {L"errmsg_md5", L"File download or verify failed, please download the setup file again!"},
      {L"errmsg_disk", L"Do not have enough space. %s installed failed. Please release more space and retry."},
      {L"errmsg_connect", L"Network error, please check and retry."},
      {L"errmsg_downfailed",
       L"Sorry! Failed to download %s. Please make sure that the network connection is normal and download again."},
      {L"errmsg_install", L"%s install failed, please retry."},
      {L"errmsg_pathnoexist", L"Invalid path, please re-select."},
      {L"tipmsg_installed",
       L"You have already installed our software on this device, and this installation will probably cover it. Are "
       L"you sure to continue?"},
      {L"tipmsg_licenseaccept",
       L"Are you sure to refuse the Privacy Policy & License Agreement? If so, the installation will be stopped."},
      {L"tipmsg_close", L"Are you sure to cancel the process? If so, the installation will be stopped."},
      {L"tipmsg_close2", L"%s installed successfully. Are you sure to close the Checkup feature?"},
      {L"tipmsg_webdown",
       L"Due to possible network issues blocking the installation, the system will now redirect you to a new page "
       L"that will download the full installer for you."},
      {L"TrayMenuTxt", L"Exit"},
      {L"TrayIconTip1", L"%s is waiting......"},
      {L"TrayIconTip2", L"%s is still installing,%d%s finished."},
      {L"TrayIconTip3", L"%s download is finished,please start to experience products."},
      {L"SelectFolderTip", L"Please select the save path."},
      {L"Btn_Install", L"Install  "},
      {L"Btn_Run", L"Start Now   "},
      {L"Btn_Privacy", L"{f 1}{c #434549}{/c} {u}{l}{c #007BFF}Privacy Policy{/c}{/l}{/u} {/f}"},
      {L"Btn_License", L"{f 1}{c #434549}and{/c} {u}{l}{c #007BFF}EULA{/c}{/l}{/u}{/f}"},
      {L"Btn_Modify", L"Customize Install"},
      {L"Lbl_InstallFolder", L"Installation Path:"},
      {L"Lbl_JoinUserExp", L"Agreed to participate in Customer Experience Improvement Program"},
      {L"Btn_Minimal", L"Hide"},
      {L"Btn_Close", L"Close"},
      {L"Lbl_ProgressTip", L"Installing, please wait (%d%s finished.)"},
      {L"Lbl_selectlang", L"Please Select a language:"},
      {L"Lbl_offlineInstaller", L"Offline installer is saved in:"},
      {L"Lbl_CheckWarn", L"Please accept the above terms to continue, or quit installation"},
      {L"Lbl_Check", L"{f 1}{c #434549}By clicking \"Install\", You agree to the {/c}{/f}"},
      {L"Lbl_Install_Vtr", L"{f 1}{c #434549}Agree to install Quorvane Vantor{/c}{/f}"},
  };
  LangTable table(1033, 1033);
  std::string xml = LangXml();
  ASSERT_TRUE(loadLangXMLFrom(table, L"Quorvane", Bytes(xml)));
  // Checked before any lookup, since looking up a missing key would add it.
  EXPECT_EQ(table.texts().size(), std::size(kTexts));  // no key beyond these
  for (const auto& [key, text] : kTexts) EXPECT_EQ(table.LangText(key), text) << key;
}

// The fifteen names, in order, each with its code; the same names label the
// skin's combo items.
TEST(LangTable, FifteenLanguagesWithTheirCodes) {
  // Codes in the same order as LanguageNames, so index i pairs each name with its code.
  const wchar_t* kCodes[] = {L"ENG", L"DEU", L"FRA", L"ITA", L"PTG", L"ESP", L"NLD", L"RUS",
                             L"JPN", L"CHA", L"CHS", L"ARA", L"KOR", L"INA", L"SWE"};
  auto names = LangTable::LanguageNames();
  ASSERT_EQ(names.size(), std::size(kCodes));
  EXPECT_EQ(names.front(), L"English");
  // The name at index 11 pairs with ARA, the twelfth code.
  EXPECT_EQ(names[11], L"\u064A\u0628\u0631\u0639");
  LangTable table(1033, 1033);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(table.LangCode(names[i]), kCodes[i]) << i;
  // Every name the locale table can pick is one of them.
  for (size_t row = 0; row < LangTable::kLocaleRows; ++row) {
    // Every row's name must be one of the fifteen, so a locale can never select a language the
    // list does not offer.
    EXPECT_NE(std::find(names.begin(), names.end(), LangTable::LocaleRowName(static_cast<int>(row))), names.end());
  }
}

// A brand that differs from the document's name only in letter case leaves the text as written.
// Any other brand takes its place, even one that merely repeats the name.
TEST(LangTable, BrandReplacesTheOwnName) {
  std::string xml = LangXml();
  struct Case {
    const wchar_t* brand;
    const wchar_t* text;
  } cases[] = {
      {L"Tessarin", L"{f 1}{c #434549}Agree to install Tessarin Vantor{/c}{/f}"},
      {L"QUORVANE", L"{f 1}{c #434549}Agree to install Quorvane Vantor{/c}{/f}"},
      {L"quorvane", L"{f 1}{c #434549}Agree to install Quorvane Vantor{/c}{/f}"},
      {L"QuorvaneQuorvane", L"{f 1}{c #434549}Agree to install QuorvaneQuorvane Vantor{/c}{/f}"},
  };
  for (const auto& c : cases) {
    LangTable table(1033, 1033);
    // A fresh table for each case, so no text from an earlier brand remains.
    ASSERT_TRUE(loadLangXMLFrom(table, c.brand, Bytes(xml)));
    EXPECT_EQ(table.LangText(L"Lbl_Install_Vtr"), c.text);
  }
}

TEST(LangTable, BadDocumentsFail) {
  LangTable table(1033, 1033);
  // No bytes, empty bytes, an unclosed element and a root other than Lang are all rejected.
  EXPECT_FALSE(loadLangXMLFrom(table, L"", std::nullopt));
  EXPECT_FALSE(loadLangXMLFrom(table, L"", Bytes("")));
  EXPECT_FALSE(loadLangXMLFrom(table, L"", Bytes("<Lang><item name='a'>x</Lang")));
  EXPECT_FALSE(loadLangXMLFrom(table, L"", Bytes("<Language><item name='a'>x</item></Language>")));
  // Duplicate item names do not make the document fail.
  EXPECT_TRUE(loadLangXMLFrom(table, L"", Bytes("<Lang><item name='a'>x</item><item name='a'>y</item></Lang>")));
  EXPECT_EQ(table.LangText(L"a"), L"y");  // a repeated key keeps the last text
}

}  // namespace
