// Markup texts without a display: the layout of the tag language as one
// table of cases (what ends up on which line in which font and colour),
// checked against invariants every layout must keep, plus links and hover
// colours, inline images, measuring and texts that are not well formed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/text/text.h"
#include "tests/common/test_files.h"
#include "tests/uikit/test_window.h"
#include "uikit/markup_text.h"
#include "uikit/paint_manager.h"
#include "uikit/render.h"
#include "uikit/resource_manager.h"
#include "uikit/text.h"
#include "uikit/ui_log.h"

using namespace UiKit;
namespace gdi = platform::gdi;

namespace {

const bool kNoDisplay = uikit_test::WithoutDisplay();
// The process's temporary folder, where the framework log goes: a scratch
// folder of its own, removed at exit.
const std::filesystem::path kOwnTemp = [] {
  static qiv::test::ScratchDir dir("uikit-text");
  setenv("TMPDIR", dir.path().c_str(), 1);
  return dir.path();
}();

constexpr uint32_t kSingle = gdi::DT_SINGLELINE;
constexpr uint32_t kMulti = 0;
constexpr uint32_t kWrap = gdi::DT_WORDBREAK;
constexpr uint32_t kEllipsis = gdi::DT_SINGLELINE | gdi::DT_END_ELLIPSIS;

// A manager with the fonts the cases name: the default font is 16 pixels,
// font 1 is 12 pixels, font 2 is 20 pixels bold.
struct Fixture {
  CPaintManagerUI pm;
  Fixture() {
    pm.SetDefaultFont(L"Segoe UI", 16, false, false, false);
    pm.AddFont(1, L"Segoe UI", 12, false, false, false);
    pm.AddFont(2, L"Segoe UI", 20, true, false, false);
  }
  int Width(std::wstring_view text, int font_id = -1) {
    return gdi::FitText(platform::WideToUtf8String(text), pm.GetFont(font_id), 1 << 30).width;
  }
};

std::wstring Hex(Color c) {
  wchar_t buf[16];
  swprintf(buf, 16, L"%06X", c & 0xFFFFFF);
  return buf;
}

// A span: consecutive items on one line with the same font, colour and
// selection, described as "line|text|size+flags|RRGGBB" ("s" added when
// selected); an ellipsis is "...", an image "[w x h]".
std::vector<std::wstring> Spans(const MarkupLayout& layout) {
  std::vector<std::wstring> out;
  const MarkupItem* last = nullptr;
  for (const MarkupItem& item : layout.items) {
    std::wstring font;
    if (item.font) {
      font = std::to_wstring(item.font->size) + (item.font->bold ? L"b" : L"") + (item.font->italic ? L"i" : L"") +
             (item.font->underline ? L"u" : L"");
    }
    std::wstring text = item.kind == MarkupItemKind::kImage
                            ? L"[" + std::to_wstring(item.box.width()) + L"x" + std::to_wstring(item.box.height()) + L"]"
                            : item.text;
    bool joins = last && last->kind == MarkupItemKind::kText && item.kind == MarkupItemKind::kText &&
                 last->line == item.line && last->font == item.font && last->color == item.color &&
                 last->selected == item.selected;
    if (joins) {
      std::wstring& s = out.back();
      size_t bar = s.find(L'|', s.find(L'|') + 1);
      s.insert(bar, text);
    } else {
      out.push_back(std::to_wstring(item.line) + L"|" + text + L"|" + font + L"|" +
                    (item.kind == MarkupItemKind::kImage ? L"" : Hex(item.color)) + (item.selected ? L"|s" : L""));
    }
    last = &item;
  }
  return out;
}

// What every layout keeps: items inside the rectangle's width and in
// reading order on their line, lines counted, text of one line standing on
// one bottom, the measured extent inside the rectangle's width.
void CheckInvariants(const MarkupLayout& layout, const UiRect& rect, const std::wstring& text) {
  SCOPED_TRACE(platform::WideToUtf8String(text.substr(0, 60)));
  int line = -1, pen = 0, bottom = 0;
  for (const MarkupItem& item : layout.items) {
    if (item.line != line) {
      ASSERT_GT(item.line, line);
      line = item.line;
      pen = rect.left;
      bottom = INT32_MIN;
    }
    EXPECT_GE(item.box.left, pen) << "items overlap or run backwards";
    if (item.kind != MarkupItemKind::kImage) {
      int base = item.box.top + item.font->font->metrics().height + item.font->font->metrics().external_leading;
      if (bottom == INT32_MIN) bottom = base;
      EXPECT_EQ(base, bottom) << "mixed fonts share the line's bottom";
    }
    pen = item.box.right;
  }
  EXPECT_LE(line + 1, layout.lines);
  EXPECT_LE(layout.extent.width(), rect.width());
  EXPECT_GE(layout.extent.left, rect.left);
}

struct Case {
  const char* name;
  std::wstring text;
  uint32_t style;
  std::wstring width_of;  // the box is as wide as this text in the default font ("" : 9999)
  std::vector<std::wstring> spans;
  int lines;
};

TEST(MarkupLayout, TagsLinesAndCuts) {
  ASSERT_TRUE(kNoDisplay);
  Fixture f;
  const std::vector<Case> cases = {
      {"licence link text", L"{f 1}{c #434549}and{/c} {u}{l}{c #007BFF}EULA{/c}{/l}{/u}{/f}", kSingle, L"",
       {L"0|and|12|434549", L"0| |12|000000", L"0|EULA|12u|007BFF"}, 1},
      {"nested bold and italic", L"{b}bold {i}both{/i}{/b} plain", kSingle, L"",
       {L"0|bold |16b|000000", L"0|both|16bi|000000", L"0| plain|16|000000"}, 1},
      {"unclosed tags run to the end", L"{b}{c #FF0000}red bold", kSingle, L"", {L"0|red bold|16b|FF0000"}, 1},
      {"c with and without #", L"{c #00FF00}a{/c}{c 00FF00}b{/c}", kSingle, L"", {L"0|ab|16|00FF00"}, 1},
      {"closing c returns to the given colour", L"{c #FF0000}{c #00FF00}g{/c}r{/c}k", kSingle, L"",
       {L"0|g|16|00FF00", L"0|r|16|FF0000", L"0|k|16|000000"}, 1},
      {"unknown tags are skipped", L"{q}x{/q}{z arg}y{/}", kSingle, L"", {L"0|xy{/}|16|000000"}, 1},
      {"escaped braces are text", L"<{>b<}>{<}{>}", kSingle, L"", {L"0|{b}<>|16|000000"}, 1},
      {"braces that start no tag", L"a < b {B} {", kSingle, L"", {L"0|a < b {B} {|16|000000"}, 1},
      {"font by id then back", L"{f 2}big{/f}small", kSingle, L"", {L"0|big|20b|000000", L"0|small|16|000000"}, 1},
      {"font by face", L"{f Segoe 14 bold italic}x{/f}y", kSingle, L"", {L"0|x|14bi|000000", L"0|y|16|000000"}, 1},
      {"unregistered font id", L"{f 99999999999}x", kSingle, L"", {L"0|x|16|000000"}, 1},
      {"colour that is no colour", L"{c zzz}x{/c}{c #12345678901}y", kSingle, L"", {L"0|xy|16|000000"}, 1},
      {"newline and n in multi-line text", L"one\ntwo{n}three", kMulti, L"",
       {L"0|one|16|000000", L"1|two|16|000000", L"2|three|16|000000"}, 3},
      {"single-line text stops at a newline", L"one\ntwo", kSingle, L"", {L"0|one|16|000000"}, 1},
      {"n is ignored in single-line text", L"one{n}two", kSingle, L"", {L"0|onetwo|16|000000"}, 1},
      {"p at the start makes no empty line", L"{p}para{/p}next", kMulti, L"",
       {L"0|para|16|000000", L"1|next|16|000000"}, 2},
      {"p in the middle ends lines", L"a{p 5}b{/p}c", kMulti, L"",
       {L"0|a|16|000000", L"1|b|16|000000", L"2|c|16|000000"}, 3},
      {"raw text keeps its tags", L"{r}{b}x{/b}{/r}y", kSingle, L"", {L"0|{b}x{/b}y|16|000000"}, 1},
      {"selected text", L"a{s}b{/s}c", kSingle, L"", {L"0|a|16|000000", L"0|b|16|000000|s", L"0|c|16|000000"}, 1},
      {"words wrap at blanks", L"the quick brown fox", kWrap, L"the quick br",
       {L"0|the quick |16|000000", L"1|brown fox|16|000000"}, 2},
      {"a word that starts after a tag moves whole", L"{b}bold{/b} wordy words", kWrap, L"bold word",
       {L"0|bold|16b|000000", L"0| |16|000000", L"1|wordy |16|000000", L"2|words|16|000000"}, 3},
      {"without wordbreak lines are cut at characters", L"abcdef", kMulti, L"abcd",
       {L"0|abcd|16|000000", L"1|ef|16|000000"}, 2},
      {"ellipsis", L"abcdefghijklmnop", kEllipsis, L"abcdefgh", {L"0|abcd*", L"0|...|16|000000"}, 1},
      {"a link wraps into two slots", L"go {a where}to the link{/a}", kWrap, L"go to the ",
       {L"0|go |16|000000", L"0|to the |16u|0000FF", L"1|link|16u|0000FF"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int width = c.width_of.empty() ? 9999 : f.Width(c.width_of);
    const UiRect rect{10, 20, 10 + width, 20 + 400};
    MarkupLayout layout = LayoutMarkupText(&f.pm, rect, c.text, 0, -1, c.style, nullptr, 16);
    std::vector<std::wstring> spans = Spans(layout);
    ASSERT_EQ(spans.size(), c.spans.size()) << platform::WideToUtf8String(spans.empty() ? L"" : spans[0]);
    for (size_t i = 0; i < spans.size(); ++i) {
      const std::wstring& want = c.spans[i];
      if (!want.empty() && want.back() == L'*') {
        EXPECT_EQ(spans[i].rfind(want.substr(0, want.size() - 1), 0), 0u) << platform::WideToUtf8String(spans[i]);
      } else {
        EXPECT_EQ(spans[i], want);
      }
    }
    EXPECT_EQ(layout.lines, c.lines);
    CheckInvariants(layout, rect, c.text);
    // Measuring gives the same lines as drawing.
    MarkupLayout measured = LayoutMarkupText(&f.pm, rect, c.text, 0, -1, c.style | gdi::DT_CALCRECT);
    EXPECT_EQ(Spans(measured), spans);
  }
}

TEST(MarkupLayout, MeasuringPlacingAndPenSteps) {
  Fixture f;
  const gdi::FontMetrics& m = f.pm.GetDefaultFontInfo().font->metrics();
  // "abc" measured in a wide box: the text's width and one line's height.
  UiRect r{0, 0, 9999, 100};
  gdi::Bitmap b(10, 10);
  gdi::DC dc(b);
  DrawMarkupText(dc, &f.pm, &r, L"abc", 0xFF000000, nullptr, 0, -1, kSingle | gdi::DT_CALCRECT);
  EXPECT_EQ(r.width(), f.Width(L"abc"));
  EXPECT_EQ(r.height(), m.height + m.external_leading);

  // {x} moves the pen, {y} sets the line's height, a bigger font raises the line.
  MarkupLayout x = LayoutMarkupText(&f.pm, {0, 0, 9999, 100}, L"a{x 30}b", 0, -1, kSingle);
  ASSERT_EQ(x.items.size(), 2u);
  EXPECT_EQ(x.items[1].box.left, x.items[0].box.right + 30);
  MarkupLayout y = LayoutMarkupText(&f.pm, {0, 0, 9999, 400}, L"a{y 50}\nb", 0, -1, kMulti | gdi::DT_CALCRECT);
  ASSERT_EQ(y.items.size(), 2u);
  EXPECT_EQ(y.items[0].box.top, 50 - m.height - m.external_leading);
  EXPECT_EQ(y.items[1].box.top, 50);
  MarkupLayout big = LayoutMarkupText(&f.pm, {0, 0, 9999, 400}, L"a{f 2}B{/f}", 0, -1, kSingle | gdi::DT_CALCRECT);
  const gdi::FontMetrics& m2 = f.pm.GetFont(2).metrics();
  EXPECT_EQ(big.extent.height(), m2.height + m2.external_leading);
  // Indents add to the height of the lines that follow.
  MarkupLayout p = LayoutMarkupText(&f.pm, {0, 0, 9999, 400}, L"{p 7}a\nb", 0, -1, kMulti | gdi::DT_CALCRECT);
  EXPECT_EQ(p.extent.height(), 2 * (m.height + m.external_leading + 7));

  // Single-line text is centred across and down; multi-line text line by line.
  MarkupLayout c = LayoutMarkupText(&f.pm, {0, 0, 200, 60}, L"abc", 0, -1,
                                    kSingle | gdi::DT_CENTER | gdi::DT_VCENTER);
  ASSERT_EQ(c.items.size(), 1u);
  EXPECT_NEAR(c.items[0].box.left + c.items[0].box.width() / 2, 100, 1);
  EXPECT_NEAR(c.items[0].box.top + c.items[0].box.height() / 2, 30, 3);
  MarkupLayout mc = LayoutMarkupText(&f.pm, {0, 0, 200, 200}, L"ab\nabcdef", 0, -1, kMulti | gdi::DT_CENTER);
  ASSERT_EQ(mc.items.size(), 2u);
  EXPECT_NEAR(mc.items[0].box.left + mc.items[0].box.width() / 2, 100, 1);
  EXPECT_NEAR(mc.items[1].box.left + mc.items[1].box.width() / 2, 100, 1);
  MarkupLayout right = LayoutMarkupText(&f.pm, {0, 0, 200, 40}, L"abc", 0, -1, kSingle | gdi::DT_RIGHT);
  EXPECT_EQ(right.items[0].box.right, 200);

  // Drawing stops below the rectangle; text that runs out of it starts at its top.
  std::wstring many;
  for (int i = 0; i < 50; ++i) many += L"line\n";
  MarkupLayout cut = LayoutMarkupText(&f.pm, {0, 0, 100, 3 * m.height}, many, 0, -1, kMulti | gdi::DT_VCENTER);
  EXPECT_TRUE(cut.overflowed);
  EXPECT_LE(cut.lines, 4);
  EXPECT_EQ(cut.items[0].box.top, 0);
}

TEST(MarkupLinks, RectanglesColoursCapacityAndWrapping) {
  Fixture f;
  f.pm.SetDefaultLinkFontColor(0xFF0000FF);
  const UiRect rect{0, 0, 9999, 100};
  const std::wstring text = L"{a one}One{/a} and {a two}Two{/a}";
  MarkupLayout first = LayoutMarkupText(&f.pm, rect, text, 0, -1, kSingle, nullptr, 8);
  ASSERT_EQ(first.links.size(), 2u);
  EXPECT_EQ(first.links[0].text, L"one");
  EXPECT_EQ(first.links[1].text, L"two");
  EXPECT_EQ(first.links[0].rect.width(), f.Width(L"One"));
  EXPECT_LT(first.links[0].rect.right, first.links[1].rect.left);
  UiRect one = first.links[0].rect;
  EXPECT_EQ(MarkupLinkAt(first.links, {one.left + 1, one.top + 1}), 0);
  EXPECT_EQ(MarkupLinkAt(first.links, {one.right + 2, one.top + 1}), -1);
  auto link_colors = [](const MarkupLayout& l) {
    std::vector<Color> out;
    for (const MarkupItem& i : l.items) {
      if (i.text == L"One" || i.text == L"Two") out.push_back(i.color & 0xFFFFFF);
    }
    return out;
  };
  EXPECT_EQ(link_colors(first), (std::vector<Color>{0x0000FF, 0x0000FF}));
  // Links keep the given colour when the control has a colour of its own.
  MarkupLayout own = LayoutMarkupText(&f.pm, rect, text, 0xFF112233, -1, kSingle, nullptr, 8);
  EXPECT_EQ(link_colors(own), (std::vector<Color>{0x112233, 0x112233}));
  // Capacity: further links are drawn but not recorded.
  MarkupLayout one_slot = LayoutMarkupText(&f.pm, rect, text, 0, -1, kSingle, nullptr, 1);
  EXPECT_EQ(one_slot.links.size(), 1u);
  EXPECT_EQ(link_colors(one_slot).size(), 2u);
  // A link that wraps takes one slot per line, both with its text.
  MarkupLayout wrap = LayoutMarkupText(&f.pm, {5, 0, 5 + f.Width(L"go to the "), 400}, L"go {a where}to the link{/a}",
                                       0, -1, kWrap, nullptr, 8);
  ASSERT_EQ(wrap.links.size(), 2u);
  EXPECT_EQ(wrap.links[0].text, L"where");
  EXPECT_EQ(wrap.links[1].text, L"where");
  EXPECT_EQ(wrap.links[0].rect.left, 5 + f.Width(L"go "));
  EXPECT_EQ(wrap.links[1].rect.left, 5);
  EXPECT_EQ(wrap.links[1].rect.top, wrap.links[0].rect.bottom);
  EXPECT_EQ(wrap.links[1].rect.width(), f.Width(L"link"));
}

TEST(MarkupLinks, TextControlHoversAndRaisesLink) {
  // A Text control in a window without a display, driven by window messages.
  uikit_test::TestWindow w(LR"(<Window size="400,40" linkfontcolor="#FF0000FF" linkhoverfontcolor="#FFD3215F">
      <Text name="t" text="see {a first}first{/a} or {a second}second{/a}"/></Window>)");
  ASSERT_NE(w.Open(), 0u);
  auto* text = static_cast<CTextUI*>(w.Find(L"t"));
  ASSERT_NE(text, nullptr);
  CPaintManagerUI& pm = w.GetManager();
  gdi::Bitmap b(400, 40);
  gdi::DC dc(b);
  pm.PaintTo(dc, {0, 0, 400, 40});
  ASSERT_EQ(text->GetLinks().size(), 2u);
  const UiRect second = text->GetLinks()[1].rect;
  const int x = second.left + 2, y = (second.top + second.bottom) / 2;
  // The pointer over the second link turns only it to the hover colour.
  w.PostMessage(platform::WM_MOUSEMOVE, 0, platform::MakeLParam(x, y));
  w.Pump();
  std::vector<MarkupLink> links = text->GetLinks();
  MarkupLayout hovered = LayoutMarkupText(&pm, text->GetPos(), text->GetText(), 0, -1, text->GetTextStyle(), &links, 8);
  for (const MarkupItem& i : hovered.items) {
    if (i.text == L"first") {
      EXPECT_EQ(i.color & 0xFFFFFF, 0x0000FFu);
    } else if (i.text == L"second") {
      EXPECT_EQ(i.color & 0xFFFFFF, 0xD3215Fu);
    }
  }
  w.seen.clear();
  w.Click(x, y);
  w.Click(text->GetLinks()[0].rect.right + 8, y);  // between the links: nothing
  std::vector<std::wstring> links_seen;
  for (const auto& s : w.seen) {
    if (s.rfind(L"link", 0) == 0) links_seen.push_back(s);
  }
  EXPECT_EQ(links_seen, (std::vector<std::wstring>{L"link:t:1"}));
  EXPECT_EQ(text->GetLinkText(1), L"second");
  platform::DestroyWindow(w.GetHWND());
}

TEST(MarkupImages, InlineImagesFramesAndWrapping) {
  qiv::test::ScratchDir dir("uikit-markup-images");
  gdi::Bitmap strip(40, 10);  // four 10 x 10 frames
  {
    gdi::DC dc(strip);
    dc.Clear(0xFFFF0000);
  }
  ASSERT_TRUE(strip.WritePng((dir / "strip.png").string()));
  ResetResourceSettingsForTesting();
  SetSkinFolder(platform::Utf8ToWideString(dir.path().string() + "/"));
  Fixture f;
  MarkupLayout one = LayoutMarkupText(&f.pm, {0, 0, 9999, 100}, L"a{i strip.png 4 2}b", 0, -1, kSingle);
  ASSERT_EQ(one.items.size(), 3u);
  EXPECT_EQ(one.items[1].kind, MarkupItemKind::kImage);
  EXPECT_EQ(one.items[1].box.width(), 10);
  EXPECT_EQ(one.items[1].source, (UiRect{20, 0, 30, 10}));
  EXPECT_EQ(one.items[2].box.left, one.items[1].box.right);
  MarkupLayout pairs = LayoutMarkupText(&f.pm, {0, 0, 9999, 100}, L"{i file='strip.png'}", 0, -1, kSingle);
  ASSERT_EQ(pairs.items.size(), 1u);
  EXPECT_EQ(pairs.items[0].box.width(), 40);
  // An image that does not fit moves to the next line; a missing one is skipped.
  const int w = 40 + f.Width(L"xy") + 1;
  ASSERT_LT(w, f.Width(L"abc") + 40);
  MarkupLayout wrap = LayoutMarkupText(&f.pm, {0, 0, w, 400}, L"abc{i strip.png}x{i missing.png}y", 0, -1, kMulti);
  std::vector<std::wstring> spans = Spans(wrap);
  EXPECT_EQ(spans, (std::vector<std::wstring>{L"0|abc|16|000000", L"1|[40x10]||", L"1|xy|16|000000"}));
  // A frame index past the count is frame 0.
  MarkupLayout bad = LayoutMarkupText(&f.pm, {0, 0, 9999, 100}, L"{i strip.png 4 9}", 0, -1, kSingle);
  ASSERT_EQ(bad.items.size(), 1u);
  EXPECT_EQ(bad.items[0].source.left, 0);
  // Drawn, the frame's pixels land in its box.
  gdi::Bitmap target(100, 30);
  gdi::DC dc(target);
  UiRect r{0, 0, 100, 30};
  DrawMarkupText(dc, &f.pm, &r, L"{i strip.png 4 0}", 0, nullptr, 0, -1, kSingle | gdi::DT_VCENTER);
  MarkupLayout placed = LayoutMarkupText(&f.pm, r, L"{i strip.png 4 0}", 0, -1, kSingle | gdi::DT_VCENTER);
  ASSERT_EQ(placed.items.size(), 1u);
  const UiRect box = placed.items[0].box;
  EXPECT_EQ(box.left, 0);
  EXPECT_NEAR(box.top, 10, 1);
  EXPECT_EQ(target.Pixel(box.left + 5, box.top + 5), 0xFFFF0000u);
  EXPECT_EQ(target.Pixel(box.right + 1, box.top + 5), 0u);
  ResetResourceSettingsForTesting();
}

TEST(MarkupFonts, FontsOfOpenTagsStayValid) {
  // Nested face-form fonts each get a font of their own; the outer one is
  // still drawn with after the inner one closes.
  Fixture f;
  MarkupLayout l = LayoutMarkupText(&f.pm, {0, 0, 9999, 100}, L"{f Serif 14}a{f Mono 18 bold}b{/f}c{/f}", 0, -1, kSingle);
  ASSERT_EQ(l.items.size(), 3u);
  EXPECT_EQ(l.items[0].font, l.items[2].font);
  EXPECT_EQ(l.items[0].font->face, L"Serif");
  EXPECT_EQ(l.items[1].font->face, L"Mono");
  EXPECT_TRUE(l.items[1].font->bold);
  // The latest markup font answers to id 30000; registered fonts are found by their properties.
  EXPECT_EQ(f.pm.GetFontInfo(CPaintManagerUI::kMarkupFontId), l.items[1].font);
  EXPECT_EQ(f.pm.GetMarkupFont(L"Segoe UI", 20, true, false, false), f.pm.GetFontInfo(2));
  // Many distinct fonts: the manager stops making them and the text goes on.
  std::wstring many;
  for (int i = 1; i <= 400; ++i) many += L"{f F " + std::to_wstring(i) + L"}x";
  MarkupLayout capped = LayoutMarkupText(&f.pm, {0, 0, 99999, 2000}, many, 0, -1, kSingle);
  EXPECT_EQ(capped.items.size(), 400u);
}

// The mean x of the ink in the top half of the ink box, and the box's middle.
std::pair<double, double> TallInk(const gdi::Bitmap& b) {
  int left = b.width(), right = 0, top = b.height(), bottom = 0;
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) {
      if ((b.Pixel(x, y) >> 24) < 0x80) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  double sum = 0;
  int n = 0;
  for (int y = top; y < (top + bottom) / 2; ++y) {
    for (int x = left; x <= right; ++x) {
      if ((b.Pixel(x, y) >> 24) >= 0x80) {
        sum += x;
        ++n;
      }
    }
  }
  return {n ? sum / n : 0, (left + right) / 2.0};
}

TEST(LabelScripts, ArabicRunsRightToLeftAndCjkHasGlyphs) {
  // Four alefs (tall strokes), a blank, then tatweels (a low line): read
  // right to left, the alefs come out on the right, in plain and in markup text.
  Fixture f;
  f.pm.AddFont(5, L"Segoe UI", 28, false, false, false);
  const std::wstring arabic = L"\x0627\x0627\x0627\x0627 \x0640\x0640\x0640\x0640\x0640\x0640\x0640\x0640";
  for (bool markup : {false, true}) {
    SCOPED_TRACE(markup ? "markup" : "plain");
    gdi::Bitmap b(400, 60);
    gdi::DC dc(b);
    UiRect r{0, 0, 400, 60};
    if (markup) DrawMarkupText(dc, &f.pm, &r, arabic, 0xFF000000, nullptr, 0, 5, kSingle | gdi::DT_VCENTER);
    else DrawPlainText(dc, &f.pm, &r, arabic, 0xFF000000, 5, kSingle | gdi::DT_VCENTER);
    auto [tall, middle] = TallInk(b);
    EXPECT_GT(tall, middle);
  }
  // Latin the other way round: "llll" then "____" keeps the tall strokes on the left.
  gdi::Bitmap latin(400, 60);
  gdi::DC ldc(latin);
  UiRect lr{0, 0, 400, 60};
  DrawMarkupText(ldc, &f.pm, &lr, L"llll ________", 0xFF000000, nullptr, 0, 5, kSingle | gdi::DT_VCENTER);
  auto [ltall, lmiddle] = TallInk(latin);
  EXPECT_LT(ltall, lmiddle);
  // CJK and Korean come from the CJK fonts: no boxes, ink drawn.
  const std::wstring cjk = L"安装程序 インストール 설치 中文繁體";
  EXPECT_EQ(gdi::MissingGlyphs(platform::WideToUtf8String(cjk), f.pm.GetFont(5)), 0);
  gdi::Bitmap c(500, 60);
  gdi::DC cdc(c);
  UiRect cr{0, 0, 500, 60};
  DrawMarkupText(cdc, &f.pm, &cr, L"{b}" + cjk + L"{/b}", 0xFF000000, nullptr, 0, 5, kSingle);
  EXPECT_GT(TallInk(c).second, 100);
}

TEST(MarkupBadInput, UnbalancedHugeAndRandomTextsDrawWhatTheyCan) {
  Fixture f;
  gdi::Bitmap b(300, 200);
  gdi::DC dc(b);
  const std::vector<std::wstring> texts = {
      L"{", L"}", L"<", L"{b", L"{/", L"{/b", L"{c #12", L"}{}{", L"{{{{}}}}", L"<<>>{<}{>}", L"{a}{a}{a}{/a}",
      L"{/b}{/b}{/i}{/u}{/a}{/f}{/c}{/p}{/s}{/r}", L"{x -999999}{x 999999}{y 999999}{y -5}{p 99999999}",
      L"{i}{i }{i  }", L"{f}{f  }{f 0}{f -1}{f 1000000}", L"\n\n\n", L"\r\n", std::wstring(1, L'\0') + L"x",
      std::wstring(L"\xD800\xDFFF\x110000", 3)};
  for (const std::wstring& t : texts) {
    for (uint32_t style : {kSingle, kMulti, kWrap, kEllipsis, kWrap | gdi::DT_CENTER | gdi::DT_VCENTER}) {
      UiRect r{0, 0, 300, 200};
      DrawMarkupText(dc, &f.pm, &r, t, 0xFF000000, nullptr, 0, -1, style);
      MarkupLayout l = LayoutMarkupText(&f.pm, {0, 0, 300, 200}, t, 0, -1, style | gdi::DT_CALCRECT);
      CheckInvariants(l, {0, 0, 300, 200}, t);
    }
  }
  // 100,000 characters: plain, tag soup and one long word, drawn and measured.
  std::mt19937 rng(7);
  const wchar_t alphabet[] = L"ab {}<>/cfibunpxy#0123456789\nAZ";
  std::wstring soup, plain, word(100000, L'w');
  for (int i = 0; i < 100000; ++i) {
    soup.push_back(alphabet[rng() % (sizeof(alphabet) / sizeof(wchar_t) - 1)]);
    plain.push_back(i % 7 == 6 ? L' ' : L'a' + static_cast<wchar_t>(i % 26));
  }
  for (const std::wstring* t : {&soup, &plain, &word}) {
    for (uint32_t style : {kSingle, kWrap, kEllipsis}) {
      UiRect r{0, 0, 300, 200};
      DrawMarkupText(dc, &f.pm, &r, *t, 0xFF000000, nullptr, 0, -1, style);
    }
  }
  MarkupLayout all = LayoutMarkupText(&f.pm, {0, 0, 300, 200}, plain, 0, -1, kWrap | gdi::DT_CALCRECT);
  EXPECT_GT(all.lines, 100);
  CheckInvariants(all, {0, 0, 300, 200}, L"plain");
  // A box with no width draws nothing.
  UiRect none{10, 10, 10, 50};
  DrawMarkupText(dc, &f.pm, &none, L"abc", 0, nullptr, 0, -1, kSingle);
}

// What cannot be drawn is logged, once per window however often it is
// painted: a colour that is none, an unregistered font id, an inline image
// and an image text whose image does not load, an unknown image key.
TEST(TextLogs, WhatCannotBeDrawnIsLoggedOncePerWindow) {
  ASSERT_FALSE(kOwnTemp.empty());
  OpenFrameworkLog();  // the first window of the process may have opened it already
  ASSERT_TRUE(IsFrameworkLogOpen());
  Fixture f;
  gdi::Bitmap b(200, 40);
  gdi::DC dc(b);
  for (int paint = 0; paint < 3; ++paint) {
    UiRect r{0, 0, 200, 40};
    DrawMarkupText(dc, &f.pm, &r, L"{c zzz}a{/c}{f 777}b{/f}{i nothere.png}c", 0, nullptr, 0, -1, kSingle);
    EXPECT_FALSE(DrawImageText(dc, &f.pm, {0, 0, 200, 40}, {0, 0, 200, 40}, L"file='gone.png' shine='1'", {}));
  }
  const std::string log = qiv::test::ReadAll(kOwnTemp / "qvuikit.log");
  for (const char* needle : {"not a colour, the current colour goes on for [zzz]",
                             "font id not registered, the default font is used for [777]",
                             "inline image not loaded, the tag is skipped: [nothere.png]",
                             "unknown key [shine] ignored", "image [gone.png] (restype []) could not be loaded"}) {
    SCOPED_TRACE(needle);
    size_t first = log.find(needle);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(needle, first + 1), std::string::npos);
  }
}

}  // namespace
