/*
 * Tests the skin markup parser. UTF-8, UTF-8 with a mark and marked UTF-16 in either byte order
 * must give the same tree and the same entity decoding. Each malformed input must give its exact
 * error message. The tests also cover character data with and without preserved whitespace, the
 * attribute cap, the nesting limit, and loading files from the skin folder with their emptiness
 * and size checks.
 */
#include "uikit/skin_markup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/text.h"
#include "tests/common/test_files.h"
#include "uikit/resource_manager.h"

using namespace UiKit;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// UTF-16 bytes of an ASCII text, with or without a byte-order mark.
std::vector<uint8_t> Utf16(const std::string& s, bool big_endian, bool bom) {
  std::vector<uint8_t> out;
  if (bom) {
    // The mark is U+FEFF in the chosen byte order: FE FF for big-endian, FF FE for little-endian.
    out.push_back(big_endian ? 0xFE : 0xFF);
    out.push_back(big_endian ? 0xFF : 0xFE);
  }
  // Each ASCII character becomes one 16-bit unit whose high byte is zero; for "ab" in
  // little-endian that is 61 00 62 00.
  for (char c : s) {
    if (big_endian) out.push_back(0);
    out.push_back(static_cast<uint8_t>(c));
    if (!big_endian) out.push_back(0);
  }
  return out;
}

TEST(SkinMarkup, ReadsEveryEncodingTheSameWay) {
  // The attribute mixes the five predefined entities with an unknown one, &x;, which the parser is
  // expected to leave as written.
  const std::string doc = "<Window size=\"640,440\"><Label text=\"a&amp;b &lt;&gt;&quot;&apos; &x;\"/></Window>";
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"utf-8", Bytes(doc)},
      {"utf-8 with mark", Bytes("\xEF\xBB\xBF" + doc)},
      {"utf-16le with mark", Utf16(doc, false, true)},
      {"utf-16be with mark", Utf16(doc, true, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSkinMarkup m;
    ASSERT_TRUE(m.LoadFromMem(c.bytes.data(), c.bytes.size())) << m.GetLastErrorMessage();
    CSkinMarkupNode root = m.GetRoot();
    EXPECT_EQ(root.GetName(), L"Window");
    // Asking for SIZE finds size, so attribute lookup ignores case.
    EXPECT_EQ(root.GetAttributeValue(L"SIZE").value_or(L"?"), L"640,440");  // names in any case
    CSkinMarkupNode label = root.GetChild();
    EXPECT_EQ(label.GetName(), L"Label");
    EXPECT_EQ(label.GetAttributeValue(L"text").value_or(L"?"), L"a&b <>\"' &x;");
    EXPECT_FALSE(label.GetSibling().IsValid());
    EXPECT_EQ(label.GetParent().GetName(), L"Window");
  }
  // UTF-16 without its mark is not a document.
  auto no_mark = Utf16(doc, false, false);
  CSkinMarkup m;
  // Without a mark the bytes are not read as UTF-16, so the load fails and the markup is left
  // invalid.
  EXPECT_FALSE(m.LoadFromMem(no_mark.data(), no_mark.size()));
  EXPECT_FALSE(m.IsValid());
  // The locale's charset, when asked for.
  auto ansi = Bytes(doc);
  // With kAnsi the same bytes are read in the locale's charset, and the ASCII document loads.
  EXPECT_TRUE(m.LoadFromMem(ansi.data(), ansi.size(), CSkinMarkup::Encoding::kAnsi));
}

TEST(SkinMarkup, SyntaxCasesAndTheirMessages) {
  struct Case {
    const wchar_t* text;
    const char* error;  // "" when it parses
  } cases[] = {
      {L"<a b=\"1\"c=\"2\"/>", ""},                       // no blank between attributes
      {L"<a b = \"1\" />", ""},                           // blanks around "="
      {L"<?xml version=\"1.0\"?><!-- note --><a/>", ""},  // declaration and comment skipped
      {L"<a><b/><!-- c --><c>text</c></a>", ""},
      {L"<a_1:x/>", ""},
      {L"<a b='1'/>", "Expected attribute value"},
      {L"<a b=1/>", "Expected attribute value"},
      {L"<a b=\"1/>", "Error while parsing attribute string"},
      {L"<a b c=\"1\"/>", "Error while parsing attributes"},
      {L"<a", "Expected start-tag closing"},
      {L"<a b=\"1\" $/>", "Expected start-tag closing"},
      {L"< a/>", "Error parsing element name"},
      {L"<a><b></a>", "Unmatched closing tag"},
      {L"<a>text", "Expected end-tag start"},
      {L"text<a/>", "Expected start tag"},
      {L"", "Expected start tag"},
  };
  for (const auto& c : cases) {
    // The case's index, taken by pointer subtraction, tells apart the several cases that share one
    // message.
    SCOPED_TRACE(std::string(c.error) + " / case " + std::to_string(&c - cases));
    CSkinMarkup m;
    bool ok = m.Load(c.text);
    EXPECT_EQ(ok, std::string(c.error).empty());
    EXPECT_EQ(m.GetLastErrorMessage(), c.error);
    if (!ok) {
      // On failure the reported location must stay within 49 characters, however long the input
      // is.
      EXPECT_LE(m.GetLastErrorLocation().size(), 49u);
    }
  }
}

TEST(SkinMarkup, CharacterDataAttributeLimitAndDepth) {
  CSkinMarkup m;
  ASSERT_TRUE(m.Load(L"<a>one  &amp;  two<b/>three</a>"));
  // Character data around the child element is joined: the text before and after <b/> is
  // concatenated, the entity is decoded and the double blanks stay.
  EXPECT_EQ(m.GetRoot().GetValue(), L"one  &  twothree");
  m.SetPreserveWhitespace(false);
  ASSERT_TRUE(m.Load(L"<a>one  \n two</a>"));
  // When whitespace is not preserved, each run of blanks and newlines collapses to one blank.
  EXPECT_EQ(m.GetRoot().GetValue(), L"one two");

  std::wstring many = L"<a";
  for (int i = 0; i < 70; ++i) many += L" k" + std::to_wstring(i) + L"=\"" + std::to_wstring(i) + L"\"";
  many += L"/>";
  ASSERT_TRUE(m.Load(many));
  // Of the 70 attributes only the first 64, k0 to k63, are kept; the rest are dropped without an
  // error.
  EXPECT_EQ(m.GetRoot().GetAttributeCount(), 64);
  EXPECT_EQ(m.GetRoot().GetAttributeName(63), L"k63");
  EXPECT_FALSE(m.GetRoot().HasAttribute(L"k64"));

  // A tree 10,000 levels deep is refused, not followed down the stack.
  std::wstring deep;
  for (int i = 0; i < 10000; ++i) deep += L"<a>";
  for (int i = 0; i < 10000; ++i) deep += L"</a>";
  EXPECT_FALSE(m.Load(deep));
  EXPECT_EQ(m.GetLastErrorMessage(), "Elements nested too deeply");
  std::wstring ok_depth;
  // Exactly kMaxDepth levels still load, so the limit is inclusive.
  for (int i = 0; i < CSkinMarkup::kMaxDepth; ++i) ok_depth += L"<a>";
  for (int i = 0; i < CSkinMarkup::kMaxDepth; ++i) ok_depth += L"</a>";
  EXPECT_TRUE(m.Load(ok_depth));
}

TEST(SkinMarkup, FilesFromTheSkinFolderWithTheirLimits) {
  qiv::test::ScratchDir dir("uikit-markup");
  // Resource settings are global, so they are reset before the skin folder points at the scratch
  // directory and reset again at the end, which keeps other tests unaffected.
  ResetResourceSettingsForTesting();
  SetSkinFolder(platform::Utf8ToWideString(dir.path().string() + "/"));
  ASSERT_TRUE(qiv::test::WriteAll(dir / "ok.xml", "<Window/>"));
  ASSERT_TRUE(qiv::test::WriteAll(dir / "empty.xml", ""));
  // The blanks alone fill kMaxFileBytes, so with "<a>" and "</a>" the file is seven bytes over the
  // limit.
  ASSERT_TRUE(qiv::test::WriteAll(dir / "big.xml", "<a>" + std::string(CSkinMarkup::kMaxFileBytes, ' ') + "</a>"));
  struct Case {
    const wchar_t* name;
    const char* error;
  } cases[] = {{L"ok.xml", ""},
               {L"empty.xml", "File is empty"},
               {L"big.xml", "File too large"},
               {L"missing.xml", "Error opening file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    CSkinMarkup m;
    EXPECT_EQ(m.LoadFromFile(c.name), std::string(c.error).empty());
    EXPECT_EQ(m.GetLastErrorMessage(), c.error);
  }
  ResetResourceSettingsForTesting();
}

}  // namespace
