// CControlFactory: the process-wide class table from class name ("CButtonUI")
// to a constructor. It knows the framework's 46 class names; those whose
// controls this framework does not (yet) have are listed without a
// constructor, so the builder asks the window's callback for them and
// otherwise skips the element. A new control is made available with
// RegisterControl.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "uikit/ui_base.h"

namespace UiKit {

class CControlFactory {
 public:
  using Constructor = std::function<CControlUI*()>;

  static CControlFactory& GetInstance();

  // A new control of that class, or null when the name is unknown or has
  // no constructor.
  CControlUI* CreateControl(std::wstring_view class_name) const;
  bool IsKnownClass(std::wstring_view class_name) const;
  // Adds or replaces a class.
  void RegisterControl(std::wstring_view class_name, Constructor constructor);
  size_t ClassCount() const { return table_.size(); }

 private:
  CControlFactory();
  std::map<std::wstring, Constructor, std::less<>> table_;
};

}  // namespace UiKit
