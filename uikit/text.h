// CTextUI: a label whose markup text holds links ({a text}...{/a}). The
// pointer over a link shows the hand and the link's hover colour; a click
// that starts and ends on a link raises "link" with the link's index in
// wParam (its text through GetLinkText).
#pragma once

#include "uikit/label.h"

namespace UiKit {

class CTextUI : public CLabelUI {
 public:
  CTextUI();

  std::wstring_view GetClass() const override { return L"TextUI"; }
  void* GetInterface(std::wstring_view name) override;
  uint32_t GetControlFlags() const override;
  // The text of link `index` as last painted (empty when there is none).
  std::wstring GetLinkText(int index) const;

  void DoEvent(UiEvent& event) override;

 private:
  int hover_link_ = -1, pressed_link_ = -1;
};

}  // namespace UiKit
