// The window of the sample skin (screenshot tests and bench/ui).
#pragma once

#include <string>

#include "uikit/window_impl_base.h"

namespace uikit_sample {

class SampleWindow : public UiKit::WindowImplBase {
 public:
  // Records windowinit and counts click notifications, then passes each message on to the base
  // class unchanged.
  void Notify(UiKit::UiNotify& msg) override {
    if (msg.type == L"windowinit") initialised = true;
    if (msg.type == L"click") ++clicks;
    WindowImplBase::Notify(msg);
  }
  UiKit::CControlUI* Find(std::wstring_view name) { return manager_.FindControlByName(name); }

  // Tests read both fields after pumping the message queue; nothing resets them.
  bool initialised = false;
  int clicks = 0;

 protected:
  std::wstring_view GetWindowClassName() const override { return L"QivSample"; }
  std::wstring SkinFileName() override { return L"skin.xml"; }
};

}  // namespace uikit_sample
