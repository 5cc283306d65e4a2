// Reading attribute values: booleans, decimals, lists of numbers, colours
// and attribute-list texts, and the per-class attribute tables.
//
// Numbers are decimal; in a list (four numbers l,t,r,b or two numbers
// cx,cy) each number is followed by exactly one separator character, as a
// rule a comma. Missing numbers read as 0; numbers are kept within
// +-1,000,000. Colours are ARGB in hexadecimal;
// leading blanks, "#" and "0x" are optional ("#FFF8F8FF", "FFF8F8FF" and
// "0xFFF8F8FF" are the same colour).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "uikit/ui_base.h"

namespace UiKit {

// True exactly when the value is "true" in any case.
bool ParseBool(std::wstring_view value);
// A leading decimal (optional sign); 0 when there is none.
int ParseInt(std::wstring_view value);
UiRect ParseRect(std::wstring_view value);
UiSize ParseSize(std::wstring_view value);
Color ParseColor(std::wstring_view value);
// Reads `count` numbers of a list into out[]; returns how many were there.
int ParseNumberList(std::wstring_view value, int* out, int count);

// Text styles (DT_ flags) from "align" words ("left", "center", "right")
// and "valign" words ("top", "vcenter", "bottom"; each also makes the text
// single-line); of several words the last named wins.
uint32_t TextStyleWithAlign(uint32_t style, std::wstring_view value);
uint32_t TextStyleWithVAlign(uint32_t style, std::wstring_view value);

bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
bool ContainsText(std::wstring_view haystack, std::wstring_view needle);
std::wstring ToLower(std::wstring_view text);

// Walks an attribute-list text: name="value" pairs; every "&quot;" is first
// turned into a double quote; after each closing quote one blank or one
// comma may follow, and any other character ends the list. Returns false
// when the list ended early on a malformed pair.
bool ForEachAttributeInList(std::wstring_view list,
                            const std::function<void(std::wstring_view name, std::wstring_view value)>& apply);

// One row of a control class's attribute table.
template <class Control>
struct AttributeRule {
  std::wstring_view name;
  void (*apply)(Control& control, std::wstring_view value);
};

// Applies the row named `name` (compared exactly); false when there is none.
template <class Control, size_t N>
bool ApplyFromTable(const AttributeRule<Control> (&table)[N], Control& control, std::wstring_view name,
                    std::wstring_view value) {
  for (const auto& rule : table) {
    if (rule.name == name) {
      rule.apply(control, value);
      return true;
    }
  }
  return false;
}

}  // namespace UiKit
