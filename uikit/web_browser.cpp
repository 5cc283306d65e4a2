/*
 * Hosts embedded controls and a web view inside the control tree. CActiveXUI creates its control
 * once, either at DoInit or later on demand when delaycreate is set, and places the host window
 * again after every change of position or visibility. CWebBrowserUI supplies the creation step: it
 * builds a web view on the paint window with hooks that pass page events to its handler, sizes the
 * view through UpdateHostWindow, and navigates to the stored home page. Navigation, URL queries
 * and script calls do nothing, or report an empty result, while no view exists.
 */
#include "uikit/web_browser.h"

#include "platform/text/text.h"
#include "uikit/attribute_text.h"
#include "uikit/paint_manager.h"
#include "uikit/ui_log.h"

namespace UiKit {

// ---- CActiveXUI ------------------------------------------------------------------------------

CActiveXUI::~CActiveXUI() = default;

void* CActiveXUI::GetInterface(std::wstring_view name) {
  if (name == L"ActiveX") return this;
  return CControlUI::GetInterface(name);
}

bool CActiveXUI::CreateControl() {
  // Further calls after a success do nothing; after a failure each call tries again.
  if (created_) return true;
  created_ = DoCreateControl();
  if (created_) {
    UpdateHostWindow();
    // "showactivex" is sent only after a successful creation, once the host window is already
    // placed.
    if (GetManager()) GetManager()->SendNotify(this, L"showactivex");
  }
  return created_;
}

void CActiveXUI::DoInit() {
  if (!delay_create_) CreateControl();
}

void CActiveXUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // These three are matched with their case.
  if (name == L"clsid") {
    clsid_ = value;
  } else if (name == L"modulename") {
    module_name_ = value;
  } else if (name == L"delaycreate") {
    // Only the exact text "true" turns delayed creation on.
    delay_create_ = value == L"true";
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CActiveXUI::SetPos(UiRect rect, bool need_invalidate) {
  CControlUI::SetPos(rect, need_invalidate);
  UpdateHostWindow();
}

void CActiveXUI::SetVisible(bool visible) {
  CControlUI::SetVisible(visible);
  UpdateHostWindow();
}

void CActiveXUI::SetInternVisible(bool visible) {
  CControlUI::SetInternVisible(visible);
  UpdateHostWindow();
}

// ---- CWebBrowserUI ------------------------------------------------------------------------------

CWebBrowserUI::~CWebBrowserUI() = default;

void* CWebBrowserUI::GetInterface(std::wstring_view name) {
  if (name == L"WebBrowser") return this;
  return CActiveXUI::GetInterface(name);
}

void CWebBrowserUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // Unlike the base class, these names ignore case; any other name falls through to the exact
  // matching of CActiveXUI.
  if (EqualsNoCase(name, L"homepage")) {
    home_page_ = value;
  } else if (EqualsNoCase(name, L"autonavi")) {
    auto_navigate_ = ParseBool(value);
  } else {
    CActiveXUI::SetAttribute(name, value);
  }
}

uint32_t CWebBrowserUI::HostFlags() const {
  uint32_t flags = 0;
  // A handler that declines to give host info yields no flags, as does having no handler.
  if (handler_ && !handler_->GetHostInfo(&flags)) flags = 0;
  return flags;
}

bool CWebBrowserUI::DoCreateControl() {
  CPaintManagerUI* manager = GetManager();
  // Creation needs the paint window as its parent; without it CreateControl reports failure and
  // can be tried again later.
  if (!manager || !manager->GetPaintWindow()) return false;
  platform::web::WebViewHooks hooks;
  hooks.document_complete = [this](const std::string& uri) {
    if (handler_) handler_->DocumentComplete(this, platform::Utf8ToWideString(uri));
  };
  hooks.navigate_error = [this](const std::string& uri, int status) {
    OnNavigateError(platform::Utf8ToWideString(uri), status);
  };
  hooks.external_call = [this](int id, const std::string& argument) { return Invoke(id, argument); };
  // Without a handler the context menu is allowed to show.
  hooks.show_context_menu = [this] { return handler_ ? handler_->ShowContextMenu() : true; };
  view_ = platform::web::WebView::Create(manager->GetPaintWindow(), GetPos(), HostFlags(), std::move(hooks));
  if (!view_) {
    const std::string why = platform::web::WebView::EngineError();
    // Logged only when the engine gives a reason.
    if (!why.empty()) UILOG("[ERROR] %d - web browser not created: %s", why.c_str());
    return false;
  }
  // Auto-navigation runs only after the view exists, and only with a non-empty home page.
  if (auto_navigate_ && !home_page_.empty()) NavigateHomePage();
  return true;
}

void CWebBrowserUI::UpdateHostWindow() {
  if (!view_) return;
  const UiRect r = GetPos();
  platform::MoveWindow(view_->hwnd(), r.left, r.top, r.width(), r.height(), false);
  // The view is hidden while the control is invisible or its rectangle is empty; SW_SHOWNA shows
  // it without activating it.
  platform::ShowWindow(view_->hwnd(), IsVisible() && !r.IsEmpty() ? platform::SW_SHOWNA : platform::SW_HIDE);
}

void CWebBrowserUI::Navigate2(std::wstring_view url) {
  // The URL becomes the home page, so a later NavigateHomePage returns to it.
  home_page_ = url;
  NavigateHomePage();
}

void CWebBrowserUI::NavigateHomePage() {
  if (!view_) return;
  if (handler_) handler_->BeforeNavigate2(this, home_page_);
  // Host flags are refreshed before each navigation so that the handler's current answer applies.
  view_->SetHostFlags(HostFlags());
  view_->Navigate(platform::WideToUtf8String(home_page_));
}

std::wstring CWebBrowserUI::GetUrl() const {
  return view_ ? platform::Utf8ToWideString(view_->Uri()) : std::wstring();
}

void CWebBrowserUI::CallPageScript(std::wstring_view name, std::wstring_view argument,
                                   std::function<void(const platform::web::CallResult&)> done) {
  if (!view_) {
    // Without a view the callback still runs, with a default CallResult.
    if (done) done({});
    return;
  }
  view_->CallFunction(platform::WideToUtf8String(name), platform::WideToUtf8String(argument),
                      [done = std::move(done)](platform::web::CallResult r) {
                        if (done) done(r);
                      });
}

void CWebBrowserUI::OnNavigateError(const std::wstring& url, int status) {
  if (handler_) handler_->NavigateError(this, url, status);
}

platform::web::ExternalReply CWebBrowserUI::Invoke(int, const std::string&) {
  // Every external call from the page is answered with member not found, whatever its id or
  // argument.
  return {platform::web::ExternalReply::Kind::kMemberNotFound, {}};
}

}  // namespace UiKit
