// The framework's hosts for embedded controls.
//
// CActiveXUI keeps what a hosted control is made from (class id, module,
// delay-create flag) and creates it when the control is initialised in a
// window (or later, with delaycreate="true", when CreateControl is called).
// The one kind of hosted control this framework can make is the web
// browser; a plain CActiveXUI creates nothing.
//
// CWebBrowserUI hosts the embedded browser (platform/web): home address,
// auto-navigate, the event handler that is told about navigation and asked
// the host questions, and the page's external object (Invoke). The browser
// is a child window placed over the control's rectangle and shown while the
// control is visible.
//
// Differences from a system browser control, by necessity:
//   - calling a page function is asynchronous: CallPageScript reports its
//     result later on the UI thread (the engine runs scripts on its own);
//   - the event handler gets the events the engine has: BeforeNavigate2
//     (when the host opens an address), NavigateError, DocumentComplete, and
//     the two host questions ShowContextMenu and GetHostInfo (asked before
//     each navigation); the other host questions have no counterpart;
//   - script errors of pages never show a message (the engine has none).
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/web/web_view.h"
#include "uikit/control.h"

namespace UiKit {

class CWebBrowserUI;

// Told about a browser's events and asked its host questions. Every
// operation has a default that does nothing; ShowContextMenu answers true
// (handled: no menu), GetHostInfo false (not answered: no flags).
class CWebBrowserEventHandler {
 public:
  virtual ~CWebBrowserEventHandler() = default;
  virtual void BeforeNavigate2(CWebBrowserUI*, const std::wstring& /*url*/) {}
  // status: the HTTP status of an error answer, or -1 when the load failed.
  virtual void NavigateError(CWebBrowserUI*, const std::wstring& /*url*/, int /*status*/) {}
  virtual void DocumentComplete(CWebBrowserUI*, const std::wstring& /*url*/) {}
  virtual bool ShowContextMenu() { return true; }
  virtual bool GetHostInfo(uint32_t* /*flags*/) { return false; }
};

class CActiveXUI : public CControlUI {
 public:
  CActiveXUI() = default;
  ~CActiveXUI() override;

  std::wstring_view GetClass() const override { return L"ActiveXUI"; }
  void* GetInterface(std::wstring_view name) override;

  const std::wstring& GetClsid() const { return clsid_; }
  const std::wstring& GetModuleName() const { return module_name_; }
  bool IsDelayCreate() const { return delay_create_; }
  bool IsCreated() const { return created_; }
  // Creates the hosted control now (once); false when it cannot be made.
  bool CreateControl();

  void DoInit() override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void SetPos(UiRect rect, bool need_invalidate = true) override;
  void SetVisible(bool visible = true) override;
  void SetInternVisible(bool visible = true) override;

 protected:
  // Makes the hosted object; true when it exists afterwards.
  virtual bool DoCreateControl() { return false; }
  // Places and shows or hides the hosted object to match the control.
  virtual void UpdateHostWindow() {}

 private:
  std::wstring clsid_, module_name_;
  bool delay_create_ = false, created_ = false;
};

class CWebBrowserUI : public CActiveXUI {
 public:
  CWebBrowserUI() = default;
  ~CWebBrowserUI() override;

  std::wstring_view GetClass() const override { return L"WebBrowserUI"; }
  void* GetInterface(std::wstring_view name) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;

  void SetHomePage(std::wstring_view url) { home_page_ = url; }
  const std::wstring& GetHomePage() const { return home_page_; }
  void SetAutoNavigation(bool on) { auto_navigate_ = on; }
  bool IsAutoNavigation() const { return auto_navigate_; }
  void SetWebBrowserEventHandler(CWebBrowserEventHandler* handler) { handler_ = handler; }
  CWebBrowserEventHandler* GetWebBrowserEventHandler() const { return handler_; }

  // Sets the home address and opens it (only when the browser exists).
  void Navigate2(std::wstring_view url);
  void NavigateHomePage();
  // The address of the current document.
  std::wstring GetUrl() const;
  bool HasBrowser() const { return view_ != nullptr; }
  HWND GetHostWindow() const { return view_ ? view_->hwnd() : 0; }

  // Calls window[name](argument) in the loaded page; `done` runs later on
  // the UI thread with the result (never after this control is gone).
  void CallPageScript(std::wstring_view name, std::wstring_view argument,
                      std::function<void(const platform::web::CallResult&)> done);

  // The page's external object: a call of member `dispatch_id` with one
  // argument. Here every id is answered "member not found".
  virtual platform::web::ExternalReply Invoke(int dispatch_id, const std::string& argument);

 protected:
  // The engine's navigation error; tells the event handler.
  virtual void OnNavigateError(const std::wstring& url, int status);
  bool DoCreateControl() override;
  void UpdateHostWindow() override;

 private:
  uint32_t HostFlags() const;

  std::wstring home_page_;
  bool auto_navigate_ = false;
  CWebBrowserEventHandler* handler_ = nullptr;  // not owned
  std::unique_ptr<platform::web::WebView> view_;
};

}  // namespace UiKit
