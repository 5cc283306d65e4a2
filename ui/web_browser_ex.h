// The main window's browsers: CWebBrowserExUI (skin element "WebBrowserEx")
// is the framework's browser host with the pages' bridge to the program,
// CWebBrowserEventHandlerEx the licence view's host answers, and the pieces
// of the banner's handling that the window uses.
//
// The bridge. A page calls window.external.QVClientFunction(request) with a
// small JSON text; the answer is one of three JSON texts. A request must
// hold "action":"QV_APP_OPEN_BROWSER" and "mode":"h5_to_app" written without
// blanks; its address is what follows the first "url":" up to the next
// double quote; the address gets the time parameter and is opened with the
// desktop's handler. Members other than QVClientFunction (QVClientLabel
// among them) answer "member not found".
//
// UI thread only (the bridge calls arrive there too).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "uikit/web_browser.h"



// The three replies to a page's request ("sesssion_id" with three s, as the
// pages expect).
inline constexpr char kBridgeReplyOk[] =
    R"({"status":200,"msg":"","sesssion_id":"1234567","action":"QV_APP_OPEN_BROWSER","result":"ok"})";
inline constexpr char kBridgeReplyOpenFailed[] =
    R"({"status":500,"msg":"","sesssion_id":"1234567","action":"QV_APP_OPEN_BROWSER","result":"open url err"})";
inline constexpr char kBridgeReplyUnsupported[] =
    R"({"status":404,"msg":"","sesssion_id":"1234567","action":"QV_APP_OPEN_BROWSER","result":"unsupported method"})";
// What the program sends the banner page's QVAppInvoke.
inline constexpr wchar_t kShowContentMessage[] =
    LR"({"action":"QV_APP_SHOW_CONTENT","mode":"app_no_resp","session_id":"1234567","version":"1.0","params":{}})";

// Opens an address with the desktop's handler; the shell's convention for
// the result (above 32: opened).
using UrlOpener = std::function<int(const std::string& url)>;

// "?" (or "&" when the address has one already), "_t=" and `now` in seconds.
std::string AddTimeParameter(std::string url, std::time_t now);

// The reply to one request. `open` gets the address with its time parameter.
std::string HandleBridgeRequest(std::string_view request, const UrlOpener& open, std::time_t now);

class CWebBrowserExUI : public UiKit::CWebBrowserUI {
 public:
  std::wstring_view GetClass() const override { return L"WebBrowserExUI"; }
  void* GetInterface(std::wstring_view name) override;

  // Id 500 is the bridge request; every other id goes to the browser's own
  // dispatch (member not found).
  platform::web::ExternalReply Invoke(int dispatch_id, const std::string& argument) override;

  // How addresses are opened (tests record them instead); an empty opener
  // puts back the default, the desktop's handler (platform::ShellOpenUrl,
  // which may hold the UI thread while the handler takes the address).
  static void SetUrlOpener(UrlOpener open);

  // Holds back the browser that delaycreate="false" would make when the
  // control is initialised, until CreateHeld. The main window makes its
  // browsers right after its first frame is on the screen: creating them
  // (the engine's context, its network and web processes, its GL display)
  // costs more than all the rest of the window's start. Navigate2 before
  // then only keeps the address.
  void HoldCreation() { held_ = true; }
  bool IsHeld() const { return held_; }
  // Creates a held browser, places it, and opens the last address given
  // to Navigate2. False when the browser could not be made (it is no
  // longer held either way).
  bool CreateHeld();
  void DoInit() override;

 protected:
  // Logs "[WARN] %d - WebBrowserEx NavigateError: %s, status=[%d]." and
  // tells the event handler.
  void OnNavigateError(const std::wstring& url, int status) override;

 private:
  bool held_ = false;
};

// The licence view's host answers: no borders, no scroll bars, no theme;
// the engine's own context menu.
class CWebBrowserEventHandlerEx : public UiKit::CWebBrowserEventHandler {
 public:
  static constexpr uint32_t kHostFlags = 0x28000C;
  bool GetHostInfo(uint32_t* flags) override {
    *flags = kHostFlags;
    return true;
  }
  bool ShowContextMenu() override { return false; }
};

// The banner's host flags (the window answers GetHostInfo with them): dialog,
// no help menu, no borders, no scroll bars, theme.
inline constexpr uint32_t kBannerHostFlags = 0x24000F;

// The banner's DocumentComplete: logs the completed address and, when
// `banner_url` is non-empty and the same address once both are normalised
// as the engine does (ui/web_address.h), the completion; true then (the
// banner is loaded).
bool BannerDocumentComplete(const std::wstring& banner_url, const std::wstring& completed_url);

// Sends the show-content message to the banner page's QVAppInvoke and logs
// "notify_html_roll", then "notify_html_roll return success" when the call
// returned a value. `done` (optional) runs after that.
void NotifyHtmlRoll(CWebBrowserExUI* banner, std::function<void(bool returned_value)> done = {});


