/*
 * Turns skin attribute texts into values: text-style flags, numbers, rectangles, sizes, colours
 * and name/value pairs. ParseInt, ParseRect and ParseSize all go through ParseNumberList, which
 * zeroes every slot first and clamps each number, so callers get defined values for short or bad
 * input. ForEachAttributeInList unescapes "&quot;" into a local copy and then walks name="value"
 * pairs. It hands each pair to a callback as views into that copy.
 */
#include "uikit/attribute_text.h"

#include <cwchar>
#include <cwctype>

#include "platform/gdi/gdi.h"

namespace UiKit {

namespace {
constexpr long kMaxSkinNumber = 1000000;
}  // namespace

uint32_t TextStyleWithAlign(uint32_t style, std::wstring_view v) {
  namespace gdi = platform::gdi;
  // The three checks run in this fixed order, so when a value holds several words the later check
  // wins: "right center" gives DT_RIGHT.
  if (ContainsText(v, L"left")) style &= ~(gdi::DT_CENTER | gdi::DT_RIGHT);
  if (ContainsText(v, L"center")) style = (style & ~gdi::DT_RIGHT) | gdi::DT_CENTER;
  if (ContainsText(v, L"right")) style = (style & ~gdi::DT_CENTER) | gdi::DT_RIGHT;
  return style;
}

uint32_t TextStyleWithVAlign(uint32_t style, std::wstring_view v) {
  namespace gdi = platform::gdi;
  // Each valign word clears the other two vertical flags and sets DT_SINGLELINE; "bottom" is
  // tested last and so wins over the others.
  if (ContainsText(v, L"top")) style = (style & ~(gdi::DT_BOTTOM | gdi::DT_VCENTER)) | gdi::DT_SINGLELINE;
  if (ContainsText(v, L"vcenter"))
    style = (style & ~(gdi::DT_TOP | gdi::DT_BOTTOM)) | gdi::DT_VCENTER | gdi::DT_SINGLELINE;
  if (ContainsText(v, L"bottom")) style = (style & ~(gdi::DT_TOP | gdi::DT_VCENTER)) | gdi::DT_BOTTOM | gdi::DT_SINGLELINE;
  return style;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Characters are compared one by one after towlower; different lengths fail before any
    // comparison.
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}

bool ContainsText(std::wstring_view haystack, std::wstring_view needle) {
  return haystack.find(needle) != std::wstring_view::npos;
}

std::wstring ToLower(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

bool ParseBool(std::wstring_view value) { return EqualsNoCase(value, L"true"); }

int ParseNumberList(std::wstring_view value, int* out, int count) {
  std::wstring text(value);
  const wchar_t* p = text.c_str();
  int found = 0;
  // Every slot is zeroed first, so missing numbers read as 0: "5,6" read into four slots gives
  // {5,6,0,0} and returns 2.
  for (int i = 0; i < count; ++i) out[i] = 0;
  for (int i = 0; i < count && *p; ++i) {
    wchar_t* end = nullptr;
    long v = std::wcstol(p, &end, 10);
    // Text that is not a number ends the list, and the numbers read before it are kept.
    if (end == p) break;
    // No skin needs more; sums of coordinates stay far from overflowing.
    if (v > kMaxSkinNumber) v = kMaxSkinNumber;
    if (v < -kMaxSkinNumber) v = -kMaxSkinNumber;
    out[i] = static_cast<int>(v);
    ++found;
    p = end;
    if (*p) ++p;  // exactly one separator
  }
  return found;
}

int ParseInt(std::wstring_view value) {
  int v = 0;
  ParseNumberList(value, &v, 1);
  return v;
}

UiRect ParseRect(std::wstring_view value) {
  int n[4];
  ParseNumberList(value, n, 4);
  return {n[0], n[1], n[2], n[3]};
}

UiSize ParseSize(std::wstring_view value) {
  int n[2];
  ParseNumberList(value, n, 2);
  return {n[0], n[1]};
}

Color ParseColor(std::wstring_view value) {
  size_t i = 0;
  while (i < value.size() && (value[i] == L' ' || value[i] == L'\t')) ++i;
  // A leading "#" is skipped here and "0x" is left to wcstoul; text that is not hexadecimal gives
  // 0.
  if (i < value.size() && value[i] == L'#') ++i;
  std::wstring text(value.substr(i));
  // wcstoul accepts an optional "0x" itself.
  return static_cast<Color>(std::wcstoul(text.c_str(), nullptr, 16));
}

bool ForEachAttributeInList(std::wstring_view list,
                            const std::function<void(std::wstring_view, std::wstring_view)>& apply) {
  std::wstring text;
  text.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    // Unescaping comes first, so pairs written as name=&quot;value&quot; parse the same as pairs
    // with literal quotes.
    if (list.substr(i, 6) == L"&quot;") {
      text.push_back(L'"');
      i += 5;
    } else {
      text.push_back(list[i]);
    }
  }
  size_t p = 0;
  while (p < text.size()) {
    size_t eq = text.find(L'=', p);
    if (eq == std::wstring::npos) return false;
    std::wstring_view name(text.data() + p, eq - p);
    // The value must open with a quote directly after '='; names are not trimmed, so a blank
    // before '=' becomes part of the name.
    if (eq + 1 >= text.size() || text[eq + 1] != L'"') return false;
    size_t close = text.find(L'"', eq + 2);
    if (close == std::wstring::npos) return false;
    std::wstring_view value(text.data() + eq + 2, close - eq - 2);
    // name and value point into the local copy, so they are valid only during the callback.
    apply(name, value);
    p = close + 1;
    if (p >= text.size()) break;
    if (text[p] != L' ' && text[p] != L',') return false;
    ++p;
  }
  return true;
}

}  // namespace UiKit
