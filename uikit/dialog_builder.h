// CDialogBuilder: builds a control tree from a skin document.
//
// The document is a resource number (with a resource type: read from the
// module's resources as UTF-8), XML text beginning with "<", or a skin file
// name (first looked up in the document index, then read from the skin zip
// or folder). The root's Font, Image, Default, Style and Import children
// register shared resources with the manager; a root named Window
// configures the manager's window; every other element becomes a control
// ("C" + element name + "UI" from the class table, else the callback),
// children first, then the element's default list and own attributes.
// Include elements build another document into the current parent.
//
// Progress lines go to the framework log ("CDialogBuilder::Create 1" ...).
// Failures return null; the reader's last error says why.
#pragma once

#include <string>
#include <string_view>

#include "uikit/skin_markup.h"
#include "uikit/ui_base.h"

namespace UiKit {

class CDialogBuilder {
 public:
  // Includes nest at most this deep; a document that includes itself
  // (directly or through others) is skipped with a log line.
  static constexpr int kMaxIncludeDepth = 8;
  // An Include repeats at most this many times.
  static constexpr int kMaxIncludeCount = 1000;

  CControlUI* Create(std::wstring_view document, std::wstring_view restype = {},
                     IDialogBuilderCallback* callback = nullptr, CPaintManagerUI* manager = nullptr,
                     CControlUI* parent = nullptr);

  CSkinMarkup* GetMarkup() { return &markup_; }
  const std::string& GetLastErrorMessage() const { return markup_.GetLastErrorMessage(); }

 private:
  void RegisterResources(CSkinMarkupNode root, CPaintManagerUI* manager);
  void ApplyWindowAttributes(CSkinMarkupNode root, CPaintManagerUI* manager);
  CControlUI* Parse(CSkinMarkupNode first, CControlUI* parent, CPaintManagerUI* manager);

  CSkinMarkup markup_;
  IDialogBuilderCallback* callback_ = nullptr;
  std::wstring restype_;
  std::wstring document_;
};

// Applies one Window attribute to the manager (names as the skin writes them).
void ApplyWindowAttribute(CPaintManagerUI* manager, std::wstring_view name, std::wstring_view value);

}  // namespace UiKit
