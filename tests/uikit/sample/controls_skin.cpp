/*
 * Builds an in-memory zip holding the controls.xml skin and three combo box faces drawn with
 * cairo. Skin() writes the window's XML and appends, inside the combo, one list element per name
 * from LanguageNames(). MakeControlsSkinZip converts that XML to UTF-8 and packs it with the
 * images, under the file names the XML asks for. LanguageNames builds its list once on the first
 * call, so the skin and its callers see the same fifteen names in the same order.
 */
#include "tests/uikit/sample/controls_skin.h"

#include <cairo.h>

#include "platform/gdi/gdi.h"
#include "platform/text/text.h"
#include "tests/uikit/sample/skin_zip.h"

namespace uikit_sample {

namespace gdi = platform::gdi;

namespace {

// A combo box face: rounded frame, fill, and a chevron in the right 24 pixels.
gdi::Bitmap ComboFace(int width, uint32_t fill, uint32_t border) {
  // 32 pixels high: the height of the combo (pos 360 to 392) and of each list item.
  gdi::Bitmap b(width, 32);
  gdi::DC dc(b);
  dc.DrawRoundFrame({0, 0, width, 32}, 4, 4, 1, border, true, fill);
  cairo_t* cr = dc.cairo();
  // A V drawn with a 1.5 px line, from (width-16.5, 13.5) down to (width-12, 18) and up to
  // (width-7.5, 13.5), centred 12 px from the right edge; on the 320 px face that spans x 303.5 to
  // 312.5. The hover and pressed faces are only 60 wide, and their corner='2,2,24,2' names these
  // right 24 px. cairo takes colour channels from 0 to 1, hence each byte is divided by 255.
  cairo_set_line_width(cr, 1.5);
  cairo_set_source_rgb(cr, 0x5F / 255.0, 0x63 / 255.0, 0x68 / 255.0);
  cairo_move_to(cr, width - 16.5, 13.5);
  cairo_line_to(cr, width - 12.0, 18.0);
  cairo_line_to(cr, width - 7.5, 13.5);
  cairo_stroke(cr);
  return b;
}

// Only the first language gets selected="true", so English starts out selected, and each item is
// 32 px high like the combo.
std::wstring Skin() {
  std::wstring items;
  bool first = true;
  for (const std::wstring& name : LanguageNames()) {
    items += L"        <ListLabelElement height=\"32\" text=\"" + name + L"\"" + (first ? L" selected=\"true\"" : L"") +
             L"/>\n";
    first = false;
  }
  return LR"(<?xml version="1.0" encoding="utf-8"?>
<Window size="640,440" caption="0,0,0,0" roundcorner="4,4">
  <Font id="1" name="Segoe UI" size="12" default="true"/>
  <Font id="2" name="Segoe UI" size="12"/>
  <Font id="4" name="Segoe UI" size="14"/>
  <Default name="Edit" value="bordercolor=&quot;#FFA7A6AA&quot; bordersize=&quot;1&quot; textpadding=&quot;4,3,4,3&quot; nativebkcolor=&quot;#FFF5F5F5&quot;"/>
  <VerticalLayout name="Main" bkcolor="#FFFFFFFF">
    <Label name="Lbl_Check" float="true" pos="24,12,0,0" width="400" height="22" showhtml="true"
           text="{f 4}{c #434549}I have read and agree to the{/c} {u}{l}{c #007BFF}EULA{/c}{/l}{/u}{/f}"/>
    <Text name="Txt_Links" float="true" pos="24,36,0,0" width="592" height="20"
          text="Read the {a license}licence{/a} and the {a privacy}privacy policy{/a} before you go on."/>
    <Label name="Lbl_Markup" float="true" pos="24,58,0,0" width="420" height="40" valign="top" wordbreak="true" showhtml="true"
           text="{b}Bold{/b}, {i}italic{/i}, {u}underlined{/u}, {c #E91E63}coloured{/c}, {s}selected{/s}, {f Segoe 16 bold}a face{/f}{x 12}and a line long enough to wrap."/>
    <Label name="Lbl_Arabic" float="true" pos="24,102,0,0" width="290" height="24" font="4" align="right" text="تثبيت البرنامج على جهازك"/>
    <Label name="Lbl_Cjk" float="true" pos="326,102,0,0" width="290" height="24" font="4" text="安装程序 インストール 설치"/>
    <Label float="true" pos="24,140,0,0" width="130" height="30" text="Install folder"/>
    <Edit name="Edit_InstallFolder" float="true" pos="160,140,0,0" width="295" height="30" bkcolor="#0A000000" text="/opt/Sample Product/"/>
    <Label float="true" pos="24,176,0,0" width="130" height="30" text="Name"/>
    <Edit name="Edit_Tip" float="true" pos="160,176,0,0" width="295" height="30" tipvalue="Type a name" autoselall="true"/>
    <Label float="true" pos="24,212,0,0" width="130" height="30" text="Password"/>
    <Edit name="Edit_Password" float="true" pos="160,212,0,0" width="295" height="30" password="true" text="secret"/>
    <Label float="true" pos="24,248,0,0" width="130" height="30" text="Port"/>
    <Edit name="Edit_Number" float="true" pos="160,248,0,0" width="140" height="30" numberonly="true" maxchar="6" nativetextcolor="#FF1398F0"/>
    <Edit name="Edit_Limited" float="true" pos="315,248,0,0" width="140" height="30" maxchar="10"/>
    <Label float="true" pos="24,284,0,0" width="130" height="30" text="Saved to"/>
    <Edit name="Edit_ReadOnly" float="true" pos="160,284,0,0" width="295" height="30" readonly="true" text="read only text"/>
    <Button name="Btn_Other" float="true" pos="480,140,0,0" width="120" height="30" bkcolor="#FFE8EAED" text="Browse..."/>
    <Label float="true" pos="24,360,0,0" width="130" height="32" text="Language"/>
    <Combo name="CB_selectlang" float="true" pos="160,360,480,392" normalimage="dn_cb_normal.png"
           hotimage="file='dn_cb_hover.png' corner='2,2,24,2'" pushedimage="file='dn_cb_pressed.png' corner='2,2,24,2'"
           itemtextpadding="4,0,0,0" textpadding="8,0,0,0" textpadding="4,3,4,3" dropboxsize="320,226"
           itemselectedbkcolor="#FF1398F0" itemselectedtextcolor="#FFFFFFFF" itemhotbkcolor="#FFAFDCFA">
)" + items + LR"(    </Combo>
  </VerticalLayout>
</Window>
)";
}

}  // namespace

// A function-local static, built once on the first call and returned by reference, so every caller
// shares one list.
const std::vector<std::wstring>& LanguageNames() {
  static const std::vector<std::wstring> names = {
      L"English", L"Deutsch", L"Français", L"Italiano", L"Português", L"Español", L"Dutch",
      L"P\x0443\x0441\x0441\x043A\x0438\x0439",  // the Latin capital P, then Cyrillic
      L"日本語", L"中文繁體", L"中文简体", L"\x064A\x0628\x0631\x0639", L"한국어", L"Bahasa Indonesia", L"Svenska"};
  return names;
}

std::vector<uint8_t> MakeControlsSkinZip() {
  // The XML declares utf-8, so the wide string is converted before it becomes the entry's bytes.
  std::string skin = platform::WideToUtf8String(Skin());
  // The three PNG names match the combo's normalimage, hotimage and pushedimage. The normal face
  // is 320 wide, the combo's own width from pos 160 to 480.
  return MakeZip({
      {"controls.xml", std::vector<uint8_t>(skin.begin(), skin.end())},
      {"dn_cb_normal.png", PngBytes(ComboFace(320, 0xFFFFFFFF, 0xFFC8CDD3))},
      {"dn_cb_hover.png", PngBytes(ComboFace(60, 0xFFFFFFFF, 0xFF1398F0))},
      {"dn_cb_pressed.png", PngBytes(ComboFace(60, 0xFFE8F4FD, 0xFF1398F0))},
  });
}

}  // namespace uikit_sample
