/*
 * Builds a process-wide map from class name to constructor on first use and answers lookups from
 * it. Names added with a null constructor still count as known to IsKnownClass, but CreateControl
 * returns null for them, just as for an unknown name. RegisterControl overwrites any entry, so a
 * later registration can give one of those names a real constructor or replace a built-in one.
 */
#include "uikit/control_factory.h"

#include "uikit/button.h"
#include "uikit/combo.h"
#include "uikit/container.h"
#include "uikit/edit.h"
#include "uikit/label.h"
#include "uikit/list_element.h"
#include "uikit/option.h"
#include "uikit/progress.h"
#include "uikit/text.h"

namespace UiKit {

namespace {
template <class C>
CControlFactory::Constructor Make() {
  // Each call of the returned constructor allocates a new C and hands it out as the base pointer;
  // the caller owns the object.
  return [] { return static_cast<CControlUI*>(new C); };
}
}  // namespace

CControlFactory::CControlFactory() {
  table_.emplace(L"CControlUI", Make<CControlUI>());
  table_.emplace(L"CContainerUI", Make<CContainerUI>());
  table_.emplace(L"CVerticalLayoutUI", Make<CVerticalLayoutUI>());
  table_.emplace(L"CHorizontalLayoutUI", Make<CHorizontalLayoutUI>());
  table_.emplace(L"CLabelUI", Make<CLabelUI>());
  table_.emplace(L"CButtonUI", Make<CButtonUI>());
  table_.emplace(L"COptionUI", Make<COptionUI>());
  table_.emplace(L"CCheckBoxUI", Make<CCheckBoxUI>());
  table_.emplace(L"CProgressUI", Make<CProgressUI>());
  table_.emplace(L"CTextUI", Make<CTextUI>());
  table_.emplace(L"CEditUI", Make<CEditUI>());
  table_.emplace(L"CComboUI", Make<CComboUI>());
  table_.emplace(L"CListLabelElementUI", Make<CListLabelElementUI>());
  // Classes of the framework that have no control here yet.
  for (const wchar_t* name :
       {L"CComboBoxUI", L"CDateTimeUI", L"CActiveXUI", L"CFlashUI", L"CGifAnimUI",
        L"CGroupBoxUI", L"CIPAddressUI", L"CIPAddressExUI", L"CListUI", L"CListHeaderUI", L"CListHeaderItemUI",
        L"CListTextElementUI", L"CListContainerElementUI", L"CMenuUI", L"CMenuElementUI",
        L"CRichEditUI", L"CScrollBarUI", L"CSliderUI", L"CTreeNodeUI", L"CTreeViewUI", L"CWebBrowserUI",
        L"CAnimationTabLayoutUI", L"CChildLayoutUI", L"CTabLayoutUI", L"CTileLayoutUI", L"CRollTextUI",
        L"CColorPaletteUI", L"CListExUI", L"CListContainerHeaderItemUI", L"CListTextExtElementUI", L"CHotKeyUI",
        L"CFadeButtonUI", L"CRingUI"}) {
    // emplace leaves an existing entry alone, so a name that already has a constructor above keeps
    // it.
    table_.emplace(name, nullptr);
  }
}

CControlFactory& CControlFactory::GetInstance() {
  // The language runs this initialisation once, even when several threads make the first call at
  // the same time.
  static CControlFactory* factory = new CControlFactory;  // lives to the end of the process
  return *factory;
}

CControlUI* CControlFactory::CreateControl(std::wstring_view class_name) const {
  auto it = table_.find(class_name);
  // A known name with a null constructor gives null here, the same as an unknown name.
  if (it == table_.end() || !it->second) return nullptr;
  return it->second();
}

bool CControlFactory::IsKnownClass(std::wstring_view class_name) const { return table_.count(class_name) != 0; }

void CControlFactory::RegisterControl(std::wstring_view class_name, Constructor constructor) {
  // Unlike emplace in the constructor, this overwrites an existing entry, including a name listed
  // without a constructor.
  table_.insert_or_assign(std::wstring(class_name), std::move(constructor));
}

}  // namespace UiKit
