/*
 * Implements the page bridge, the deferred creation in CWebBrowserExUI and the banner helpers.
 * Invoke routes the external-function id to HandleBridgeRequest, which checks the request text,
 * extracts the address, adds a time parameter and passes it to the opener. There is one opener for
 * the whole process, shared by every browser; SetUrlOpener replaces it, and an empty opener
 * restores the desktop handler. DoInit and CreateHeld together postpone the base class's
 * initialisation until CreateHeld clears held_.
 */
#include "ui/web_browser_ex.h"

#include <utility>

#include "platform/process/process.h"
#include "platform/text/text.h"
#include "support/simple_log.h"
#include "ui/web_address.h"

namespace {

int OpenWithDesktop(const std::string& url) { return platform::ShellOpenUrl(url); }

UrlOpener& Opener() {
  // Allocated once and never deleted, so the shared opener remains usable for the rest of the
  // process.
  static auto* opener = new UrlOpener(OpenWithDesktop);
  return *opener;
}

}  // namespace

std::string AddTimeParameter(std::string url, std::time_t now) {
  // An existing '?' selects '&': "a?x=1" at time 100 becomes "a?x=1&_t=100", and "a" becomes
  // "a?_t=100".
  url += url.find('?') == std::string::npos ? "?" : "&";
  url += "_t=" + std::to_string(static_cast<long long>(now));
  return url;
}

std::string HandleBridgeRequest(std::string_view request, const UrlOpener& open, std::time_t now) {
  if (request.find(R"("action":"QV_APP_OPEN_BROWSER")") == std::string_view::npos ||
      request.find(R"("mode":"h5_to_app")") == std::string_view::npos) {
    return kBridgeReplyUnsupported;
  }
  std::string url;
  constexpr std::string_view kUrl = R"("url":")";
  // Only the first "url":" is read, and no JSON escapes are decoded; a missing key leaves the
  // address empty, and it still gets the time parameter.
  if (size_t at = request.find(kUrl); at != std::string_view::npos) {
    const size_t begin = at + kUrl.size();
    const size_t end = request.find('"', begin);
    // Without a closing quote there is no address.
    if (end != std::string_view::npos) url = request.substr(begin, end - begin);
  }
  // An empty opener counts as result 0 and so gives the open-failed reply.
  const int result = open ? open(AddTimeParameter(url, now)) : 0;
  return result > 32 ? kBridgeReplyOk : kBridgeReplyOpenFailed;
}

void* CWebBrowserExUI::GetInterface(std::wstring_view name) {
  if (name == L"WebBrowserEx") return this;
  return CWebBrowserUI::GetInterface(name);
}

platform::web::ExternalReply CWebBrowserExUI::Invoke(int dispatch_id, const std::string& argument) {
  if (dispatch_id != platform::web::kExternalFunctionId) return CWebBrowserUI::Invoke(dispatch_id, argument);
  return {platform::web::ExternalReply::Kind::kString, HandleBridgeRequest(argument, Opener(), std::time(nullptr))};
}

void CWebBrowserExUI::OnNavigateError(const std::wstring& url, int status) {
  QLOG("[WARN] %d - WebBrowserEx NavigateError: %s, status=[%d].", platform::WideToUtf8String(url).c_str(), status);
  CWebBrowserUI::OnNavigateError(url, status);
}

void CWebBrowserExUI::DoInit() {
  // While held, the base initialisation (and with it the browser it would create) is skipped;
  // CreateHeld performs it later.
  if (!held_) CWebBrowserUI::DoInit();
}

bool CWebBrowserExUI::CreateHeld() {
  // When not held there is nothing to create, and the answer is whether a browser already exists.
  // The flag is cleared before any creation step, so a failed attempt leaves the control no longer
  // held.
  if (!held_) return HasBrowser();
  held_ = false;
  if (IsDelayCreate()) return HasBrowser();  // made when its owner asks for it
  if (!CreateControl()) return false;
  if (!IsAutoNavigation() && !GetHomePage().empty()) NavigateHomePage();
  return true;
}

void CWebBrowserExUI::SetUrlOpener(UrlOpener open) { Opener() = open ? std::move(open) : UrlOpener(OpenWithDesktop); }

bool BannerDocumentComplete(const std::wstring& banner_url, const std::wstring& completed_url) {
  QLOG("[INFO] %d - DocumentComplete: %s", platform::WideToUtf8String(completed_url).c_str());
  if (!SameAddress(banner_url, completed_url)) return false;
  QLOG("[INFO] %d - DocumentComplete");
  return true;
}

void NotifyHtmlRoll(CWebBrowserExUI* banner, std::function<void(bool)> done) {
  banner->CallPageScript(L"QVAppInvoke", kShowContentMessage,
                         [done = std::move(done)](const platform::web::CallResult& r) {
                           const bool returned = r.ok && r.has_value;
                           if (returned) QLOG("[INFO] %d - notify_html_roll return success");
                           if (done) done(returned);
                         });
  QLOG("[INFO] %d - notify_html_roll");
}
