// QivWnd: the window, its pages and the user's actions. The setup work
// (worker threads, progress, retries, the exit sequence) is in
// qiv_wnd_setup.cpp.
#include "ui/qiv_wnd.h"

#include <algorithm>
#include <cwctype>

#include "app/client_identity.h"
#include "app/env_probes.h"
#include "app/install_para.h"
#include "app/process_launch.h"
#include "app/track_record.h"
#include "platform/paths/paths.h"
#include "platform/shell/folder_chooser.h"
#include "platform/shell/message_box.h"
#include "platform/text/text.h"
#include "platform/win/window.h"
#include "platform/win/screen_rect.h"
#include "platform/win/window_directory.h"
#include "report/qiv_analytics.h"
#include "report/track_state.h"
#include "support/simple_log.h"
#include "ui/select_skin.h"
#include "uikit/button.h"
#include "uikit/combo.h"
#include "uikit/edit.h"
#include "uikit/label.h"
#include "uikit/option.h"
#include "uikit/progress.h"
#include "uikit/resource_manager.h"

using namespace platform;
using UiKit::CControlUI;

namespace {

// Client heights of the four layouts: the plain pages, the open extension area, the extension area
// with the companion row, and the licence or privacy view. ShowExtendAera and OnClick tell which
// view is open by comparing height_ with these, so the four values must stay distinct.
constexpr int kBaseHeight = 440;
constexpr int kExtHeight = 536;
constexpr int kExtCompanionHeight = 568;
constexpr int kLicenseHeight = 576;

// Converts text for the platform calls that take UTF-8: the message box, the folder chooser and
// the tray data.
std::string Utf8(const std::wstring& w) { return WideToUtf8String(w); }

// Strips spaces, tabs, CR and LF from both ends. Empty or all-blank text gives an empty string; L"
// /opt/x \n" gives L"/opt/x", since b - a + 1 counts both end characters.
std::wstring Trimmed(const std::wstring& text) {
  size_t a = text.find_first_not_of(L" \t\r\n");
  if (a == std::wstring::npos) return std::wstring();
  size_t b = text.find_last_not_of(L" \t\r\n");
  return text.substr(a, b - a + 1);
}

// The comma-separated language names, trimmed, empty entries skipped.
std::vector<std::wstring> SplitLanguages(const std::wstring& list) {
  std::vector<std::wstring> out;
  size_t start = 0;
  // Using <= rather than < lets the segment after a trailing comma be visited. L"en, ,fr," yields
  // the segments "en", " ", "fr" and "", and only en and fr are kept. An empty list visits one
  // empty segment and returns an empty vector.
  while (start <= list.size()) {
    size_t comma = list.find(L',', start);
    if (comma == std::wstring::npos) comma = list.size();
    std::wstring entry = Trimmed(list.substr(start, comma - start));
    if (!entry.empty()) out.push_back(entry);
    start = comma + 1;
  }
  return out;
}

// UTF-16 little-endian bytes (an installer's WM_COPYDATA) up to the first
// zero unit; an unpaired surrogate becomes U+FFFD.
std::wstring FromUtf16Le(const void* data, uint32_t size) {
  // Reads two bytes per unit, low byte first. An odd last byte is ignored because the loop needs i
  // + 1 < size.
  const auto* b = static_cast<const uint8_t*>(data);
  std::wstring out;
  for (uint32_t i = 0; i + 1 < size; i += 2) {
    uint32_t u = b[i] | (b[i + 1] << 8);
    if (u == 0) break;
    // A high surrogate is joined only when a whole next unit exists and is a low surrogate. The
    // bytes 3D D8 00 DE give 0xD83D and 0xDE00, so 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
    // extra i += 2 plus the loop's step skips both units.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < size) {
      uint32_t low = b[i + 2] | (b[i + 3] << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
        i += 2;
        continue;
      }
    }
    // A high surrogate with no low one after it, or a low surrogate on its own, is replaced by
    // U+FFFD.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    out.push_back(static_cast<wchar_t>(u));
  }
  return out;
}

}  // namespace

// Binds every desktop hook to the real platform. QivWnd reaches message boxes, the folder chooser
// and the install check only through these members, so another QivWndDesktop can stand in for
// them.
QivWndDesktop QivWndDesktop::System() {
  QivWndDesktop d;
  d.message_box = [](uint32_t owner, const std::string& text, const std::string& caption, uint32_t type) {
    // When no box could be shown, the answer that platform::MessageBox returned is still passed
    // back; a warning is only logged.
    bool shown = false;
    int answer = platform::MessageBox(owner, text, caption, type, &shown);
    if (!shown) QLOG("[WARN] %d - no display for the message box [%s]: %s", caption.c_str(), text.c_str());
    return answer;
  };
  d.browse_folder = [](uint32_t owner, const std::string& title, const std::string& initial) {
    // A cancelled or failed chooser yields an empty string, which OnSelectFolder takes as "nothing
    // chosen".
    return BrowseForFolder(owner, title, initial).value_or(std::string());
  };
  d.product_installed = [](const std::wstring& id, const std::wstring& brand) { return IsProductInstalled(id, brand); };
  d.host_window_is_qiv = [](uint32_t hwnd) { return PublishedClassName(hwnd) == L"QIV"; };
  return d;
}

// wcstol returns 0 for a ProductID with no leading digits. Registering this as the manager's
// notify handler is undone in the destructor, so mgr_ is never left pointing at a destroyed
// window.
QivWnd::QivWnd(QivMgr& mgr, LangTable& lang, QivWndDesktop desktop)
    : mgr_(mgr), lang_(lang), desktop_(std::move(desktop)), fork_(mgr.fork) {
  product_number_ = static_cast<int32_t>(wcstol(mgr_.product.ProductID.c_str(), nullptr, 10));
  product_brand_ = mgr_.product.ProductBrand;
  product_name_ = mgr_.product.ProductName;
  mgr_.SetNotifyHandler(this);
}

// closed_ still false means the exit sequence never ran. stop_ is set before the wake so that
// woken workers find it. The install is cancelled before the join and the tasks are stopped after
// it.
QivWnd::~QivWnd() {
  if (!closed_) {
    // Destroyed without the exit sequence (a test, a failed start): the
    // workers and the downloads still end before this object goes.
    stop_ = true;
    WakeWorkers();
    mgr_.CancelInstall();
    JoinWorkers();
    mgr_.StopAllTasks();
  }
  // Cleared on every path, including after a normal exit.
  mgr_.SetNotifyHandler(nullptr);
}

// created_ is kept so OnCreate can call it with hwnd_ while Create is still running. The popup
// style has no system caption: OnNcHitTest supplies dragging, and the window is 640 wide at the
// base height.
platform::HWND QivWnd::CreateMain(std::function<void(platform::HWND)> created) {
  created_ = std::move(created);
  platform::HWND hwnd = Create(0, product_name_, WS_POPUP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_MINIMIZEBOX, 0,
                               0, 0, 640, kBaseHeight);
  // The taskbar, the dock and the window switcher show the program's icon.
  if (hwnd && !SetIcon(kTrayIconId)) QLOG("[WARN] %d - QivWnd window icon not set.");
  return hwnd;
}

// The caller's callback runs first, then the handle is published to the manager, both before the
// base class builds the UI.
LRESULT QivWnd::OnCreate(WPARAM wParam, LPARAM lParam, bool& handled) {
  if (created_) created_(hwnd_);
  mgr_.main_hwnd = hwnd_;
  return WindowImplBase::OnCreate(wParam, lParam, handled);
}

// Drains the queue without blocking, translating through the paint manager the same way the main
// loop in RunQivWindow does.
void QivWnd::PumpMessages() {
  MSG msg;
  while (PeekMessage(&msg, true)) {
    if (!UiKit::CPaintManagerUI::TranslateMessage(msg)) DispatchMessage(msg);
  }
}

// Only "WebBrowserEx" is built here; other names return nullptr. A non-fork window holds each
// browser until its first WM_PAINT (HandleMessage then posts kMsgCreateBrowsers). The fork window
// is never shown, so its browsers are created at once.
UiKit::CControlUI* QivWnd::CreateCustomControl(std::wstring_view name) {
  if (name != L"WebBrowserEx") return nullptr;
  auto* browser = new CWebBrowserExUI();
  // A shown window makes its browsers after its first frame (0x8101).
  if (!fork_) browser->HoldCreation();
  return browser;
}

// Needs FindControls to have filled the two pointers. A missing browser, or one already created,
// is skipped.
void QivWnd::CreateBrowsers() {
  for (CWebBrowserExUI* browser : {advertising_ie_, license_ie_}) {
    if (browser && browser->IsHeld()) browser->CreateHeld();
  }
}

// Looks controls up by their names in the skin. A name the skin lacks leaves a null pointer, which
// callers check. The static_casts assume the skin gives each name the expected control type.
void QivWnd::FindControls() {
  auto button = [&](const wchar_t* name) { return static_cast<UiKit::CButtonUI*>(Find(name)); };
  caption_close_ = button(L"Caption_Close");
  caption_minimal_ = button(L"Caption_Minimal");
  btn_install_ = button(L"Btn_Install");
  btn_run_ = button(L"Btn_Run");
  btn_privacy_ = button(L"Btn_Privacy");
  btn_license_ = button(L"Btn_License");
  btn_modify_ = button(L"Btn_Modify");
  btn_right_icon_ = button(L"Btn_RightIcon");
  btn_down_icon_ = button(L"Btn_DownIcon");
  btn_select_folder_ = button(L"Btn_SelectFolder");
  btn_minimal_ = button(L"Btn_Minimal");
  product_logo_ = Find(L"Product_Logo");
  divide_horizontal_ = Find(L"Divide_Horizontal");
  lbl_ie_default_ = Find(L"Lbl_IEDefault");
  lbl_check_ = Find(L"Lbl_Check");
  lbl_check_warn_ = Find(L"Lbl_CheckWarn");
  lbl_install_folder_ = Find(L"Lbl_InstallFolder");
  lbl_license_ie_line_ = Find(L"Lbl_LicenseIELine");
  lbl_progress_tip_ = Find(L"Lbl_ProgressTip");
  lbl_line1_ = Find(L"Lbl_Line1");
  lbl_line2_ = Find(L"Lbl_Line2");
  lbl_selectlang_ = Find(L"Lbl_selectlang");
  lbl_bottom_ = Find(L"Lbl_Bottom");
  ext_layout_ = Find(L"ExtLayout");
  mid_layout_ = Find(L"MidLayOut");
  cbx_ext_install_ = static_cast<UiKit::CCheckBoxUI*>(Find(L"Cbx_ExtInstall"));
  checkbox_license_ = static_cast<UiKit::CCheckBoxUI*>(Find(L"CheckBox_License"));
  advertising_ie_ = static_cast<CWebBrowserExUI*>(Find(L"AdvertisingIE"));
  license_ie_ = static_cast<CWebBrowserExUI*>(Find(L"LicenseIE"));
  edit_install_folder_ = static_cast<UiKit::CEditUI*>(Find(L"Edit_InstallFolder"));
  lbl_offline_installer_ = static_cast<UiKit::CEditUI*>(Find(L"Lbl_offlineInstaller"));
  progress_install_ = static_cast<UiKit::CProgressUI*>(Find(L"Progress_Install"));
  cb_selectlang_ = static_cast<UiKit::CComboUI*>(Find(L"CB_selectlang"));
}

namespace {
// Visibility setter that tolerates a null pointer, so controls missing from the skin are skipped.
void Show(CControlUI* c, bool visible) {
  if (c) c->SetVisible(visible);
}
}  // namespace

// Order matters. FindControls must fill the pointers before anything uses them. The language must
// be settled before UpdateTexts, and the texts must be set before LayOutAgreement measures them.
// width_ keeps its previous value when the client rect is empty.
void QivWnd::OnWindowReady() {
  RECT rc;
  GetClientRect(hwnd_, &rc);
  if (rc.width() > 0) width_ = rc.width();
  RECT screen = GetScreenRect();
  SetTrackScreenSize(screen.width(), screen.height());
  FindControls();
  if (lbl_offline_installer_) {
    lbl_offline_installer_->SetReadOnly(true);
    // A long folder keeps its end in view: the ellipsis goes in the middle.
    lbl_offline_installer_->SetTextStyle(lbl_offline_installer_->GetTextStyle() | platform::gdi::DT_PATH_ELLIPSIS);
  }
  for (UiKit::CButtonUI* b : {btn_install_, btn_run_}) {
    if (!b) continue;
    b->SetNormalImage(L"btn_normal.png");
    b->SetHotImage(L"btn_hot.png");
    b->SetPushedImage(L"btn_pushed.png");
    b->SetDisabledImage(L"btn_disabled.png");
  }
  RunConfig& rc_ = mgr_.run_config;
  // With no saved choice, the table's current language becomes the choice; FilterLanglist may
  // still replace it.
  if (rc_.SelectLang.empty()) rc_.SelectLang = lang_.current();
  lang_.set_current(rc_.SelectLang);
  FilterLanglist(mgr_.product.Languages);
  if (cb_selectlang_) {
    // One 32-pixel row per item plus 2; five languages give a 162-pixel drop box. The width is the
    // combo's fixed width, or 320 when none is set.
    cb_selectlang_->SetDropBoxSize({cb_selectlang_->GetFixedWidth() > 0 ? cb_selectlang_->GetFixedWidth() : 320, 32 * cb_selectlang_->GetCount() + 2});
    // The selected-item colour is opaque 0x1398F0, the same value as kAccent in skin-art.
    cb_selectlang_->ListInfoForChange().selected_bk_color = 0xFF1398F0;
    cb_selectlang_->ListInfoForChange().hot_bk_color = 0xFFAFDCFA;
  }
  UpdateTexts();
  LayOutAgreement();
  if (lbl_ie_default_) lbl_ie_default_->SetBkImage(L"ie_default.png");
  if (advertising_ie_) {
    advertising_ie_->SetWebBrowserEventHandler(this);
    advertising_ie_->Navigate2(L"about:blank");
  }
  if (license_ie_) {
    license_ie_->SetWebBrowserEventHandler(&license_handler_);
    license_ie_->Navigate2(L"about:blank");
  }
  // A missing icon resource leaves tray_icon_ unchanged.
  if (auto icon = UiKit::LoadModuleResource(L"ICON", kTrayIconId)) tray_icon_ = *icon;
  ShowHomePage();
  // Restored after ShowHomePage. ShowPageCommon only hides this box, so its checked state
  // persists.
  if (!rc_.AgreeExtInstall.empty() && cbx_ext_install_) cbx_ext_install_->Selected(true, true);
  PostMessage(kMsgStartPrepare);
  TrackState& track = TrackState::Get();
  // There are three starts. The fork instance goes straight to downloading with tracking on. A
  // Status whose leading number is not 1 waits on the home page and loads the licence page from a
  // 10 ms timer. A Status of 1 resumes the download.
  if (fork_) {
    track.enabled = 1;
    track.per_product = 1;
    TrackSetString(L"isjoinexp", L"1");
    PostMessage(kMsgStartDownload);
  } else if (env_probes::LeadingNumber(rc_.Status) != 1) {
    if (license_ie_) manager_.SetTimer(license_ie_, kTimerLicense, 10);
  } else {
    StartAnalytics();
    track.enabled = 1;
    TrackSetString(L"resumedown", L"1");
    PostMessage(kMsgStartDownload);
  }
  // Any FoldBottom other than "0", the empty string included, opens the extension area at start.
  if (mgr_.product.FoldBottom != L"0") ShowExtendAera(1);
}

// Each key is both a control name in the skin and a text key in lang_. The tip formats are cached
// for later use by OnMinimal and the progress display. The progress text and bar are redrawn at
// pacer_.maximum().
void QivWnd::UpdateTexts() {
  for (const wchar_t* key : {L"Btn_Install", L"Btn_Run", L"Lbl_Check", L"Btn_Privacy", L"Btn_License",
                             L"Lbl_CheckWarn", L"Btn_Modify", L"Lbl_InstallFolder", L"Btn_Minimal",
                             L"Lbl_selectlang"}) {
    if (CControlUI* c = Find(key)) c->SetText(lang_.LangText(key));
  }
  fmt_progress_tip_ = lang_.LangText(L"Lbl_ProgressTip");
  fmt_tray_tip1_ = lang_.LangText(L"TrayIconTip1");
  fmt_tray_tip2_ = lang_.LangText(L"TrayIconTip2");
  fmt_tray_tip3_ = lang_.LangText(L"TrayIconTip3");
  const int shown = pacer_.maximum();
  if (lbl_progress_tip_) lbl_progress_tip_->SetText(FormatLangText(fmt_progress_tip_, {int64_t{shown}, L"%"}));
  if (progress_install_) progress_install_->SetValue(shown);
}

// The agreement line under the Install button: "Lbl_Check", then the
// "Privacy Policy" and "EULA" links, each as wide as its text in the font at
// hand and one after another, the line centred in the window. (At fixed
// places the three overlapped wherever the font was wider than the one the
// skin was drawn for.)
void QivWnd::LayOutAgreement() {
  // The first cast assumes the skin's Lbl_Check is a label. If any of the three parts is missing,
  // nothing is moved.
  UiKit::CLabelUI* parts[] = {static_cast<UiKit::CLabelUI*>(lbl_check_), btn_privacy_, btn_license_};
  int widths[3] = {0, 0, 0};
  int total = 0;
  for (int i = 0; i < 3; ++i) {
    if (!parts[i]) return;
    // Auto width is switched on only while measuring, then off so the measured width stays fixed.
    parts[i]->SetAutoCalcWidth(true);
    widths[i] = parts[i]->EstimateSize({width_, parts[i]->GetFixedHeight()}).cx;
    parts[i]->SetAutoCalcWidth(false);
    total += widths[i];
  }
  // With width_ 640 and widths 200, 90 and 60, total is 350 and x starts at 145. The parts land at
  // 145, 345 and 435. A line wider than the window starts at 0.
  int x = std::max(0, (width_ - total) / 2);
  for (int i = 0; i < 3; ++i) {
    parts[i]->SetFixedXY({x, parts[i]->GetFixedXY().cy});
    parts[i]->SetFixedWidth(widths[i]);
    x += widths[i];
  }
}

// ---- pages -------------------------------------------------------------------------------

void QivWnd::ShowPageCommon(QivPage page) {
  // Every page starts collapsed at the base height with ext_view_ 0. page_unannounced_ makes the
  // next visible paint post kMsgPageShown.
  const bool home = page == QivPage::kHome, progress = page == QivPage::kProgress,
             finished = page == QivPage::kFinished;
  Show(caption_close_, !progress);
  Show(caption_minimal_, !progress);
  Show(product_logo_, !progress);
  Show(divide_horizontal_, home);
  Show(btn_install_, home);
  Show(btn_run_, finished);
  // The progress page leaves the banner browser as it was; the other pages hide it.
  if (!progress) Show(advertising_ie_, false);
  if (finished) Show(lbl_ie_default_, false);
  Show(checkbox_license_, false);
  for (CControlUI* c : {lbl_check_, static_cast<CControlUI*>(btn_privacy_), static_cast<CControlUI*>(btn_license_),
                        static_cast<CControlUI*>(btn_modify_), static_cast<CControlUI*>(btn_right_icon_),
                        lbl_install_folder_, static_cast<CControlUI*>(edit_install_folder_),
                        static_cast<CControlUI*>(btn_select_folder_), lbl_license_ie_line_,
                        static_cast<CControlUI*>(cb_selectlang_), lbl_selectlang_}) {
    Show(c, home);
  }
  Show(lbl_check_warn_, false);
  Show(btn_down_icon_, false);
  Show(license_ie_, false);
  Show(progress_install_, progress);
  Show(lbl_progress_tip_, progress);
  Show(btn_minimal_, progress);
  Show(lbl_line1_, false);
  Show(lbl_line2_, false);
  if (!finished) Show(lbl_bottom_, true);
  if (finished) Show(lbl_offline_installer_, true);
  Show(cbx_ext_install_, false);
  PlaceBottomStrip(kBaseHeight);
  ResizeTo(kBaseHeight);
  ext_view_ = 0;
  page_ = page;
  page_unannounced_ = true;
}

// Tracking is off until Install is clicked. The folder box shows the saved path or, once
// preparation is done, the manager's install_root; otherwise it is empty.
void QivWnd::ShowHomePage() {
  ShowPageCommon(QivPage::kHome);
  TrackState::Get().enabled = 0;
  if (checkbox_license_) checkbox_license_->Selected(false, true);
  std::wstring folder = mgr_.run_config.InstallPath;
  if (folder.empty() && prepare_done_) folder = mgr_.install_root;
  if (edit_install_folder_) edit_install_folder_->SetText(folder);
}

void QivWnd::ShowProgressPage() {
  ShowPageCommon(QivPage::kProgress);
  if (ext_layout_) ext_layout_->SetBkColor(0xFFFFFFFF);
}

void QivWnd::ShowFinishedPage() {
  ShowPageCommon(QivPage::kFinished);
  if (lbl_offline_installer_) {
    // The folder is appended after the label text, separated by one space.
    lbl_offline_installer_->SetText(lang_.LangText(L"Lbl_offlineInstaller") + L" " + mgr_.config_folder);
    lbl_offline_installer_->SetVisible(true);
  }
}

// A one-pixel strip on the last row, one pixel in from the left. Height 440 and width 640 give pos
// "1,439,639,440".
void QivWnd::PlaceBottomStrip(int height) {
  if (!lbl_bottom_) return;
  lbl_bottom_->SetAttribute(L"pos", L"1," + std::to_wstring(height - 1) + L"," + std::to_wstring(width_ - 1) + L"," +
                                        std::to_wstring(height));
}

// height_ is how ShowExtendAera and OnClick tell which view is open.
void QivWnd::ResizeTo(int height) {
  ResizeClient(width_, height);
  height_ = height;
}

// Both are false until preparation has set prepared_.
bool QivWnd::ForkDependents() const { return prepared_ && mgr_.HasForkDependents(); }
bool QivWnd::ForkCompanion() const { return prepared_ && mgr_.HasForkCompanion(); }

// Empty when there is no companion, or when the companion probe exists and reports it installed. A
// missing probe counts as not installed.
std::wstring QivWnd::CompanionText() {
  if (!ForkCompanion()) return std::wstring();
  if (mgr_.probes.companion_installed && mgr_.probes.companion_installed()) return std::wstring();
  return lang_.LangText(L"Lbl_Install_Vtr");
}

// The views are: 0 collapsed, 1 extension area, 2 licence, 3 privacy. The current height decides
// whether any layout work is needed.
void QivWnd::ShowExtendAera(int view) {
  QLOG("[INFO] %d - ShowExtendAera, flag=[%d].", view);
  auto rows = [&](bool visible) {
    for (CControlUI* c : {lbl_install_folder_, static_cast<CControlUI*>(edit_install_folder_),
                          static_cast<CControlUI*>(btn_select_folder_), static_cast<CControlUI*>(cb_selectlang_),
                          lbl_selectlang_}) {
      Show(c, visible);
    }
  };
  if (view == 0) {
    if (height_ != kBaseHeight) {
      Show(btn_down_icon_, false);
      Show(btn_right_icon_, true);
      rows(false);
      Show(license_ie_, false);
      Show(lbl_license_ie_line_, false);
      Show(lbl_line2_, false);
      Show(cbx_ext_install_, false);
      PlaceBottomStrip(kBaseHeight);
      ResizeTo(kBaseHeight);
    }
    ext_view_ = 0;
    return;
  }
  if (view == 1) {
    // The companion row appears only when both checks hold, and the same test picks 568 over 536
    // for the height.
    const bool companion = ForkDependents() && !CompanionText().empty();
    const int target = companion ? kExtCompanionHeight : kExtHeight;
    // Already open at that height: nothing changes, ext_view_ included.
    if (height_ == target) return;
    Show(btn_down_icon_, true);
    Show(btn_right_icon_, false);
    rows(true);
    Show(lbl_line2_, true);
    Show(license_ie_, false);
    Show(lbl_license_ie_line_, false);
    Show(cbx_ext_install_, companion);
    if (ext_layout_) ext_layout_->SetBkColor(0xFFFFFFFF);
    PlaceBottomStrip(target);
    ResizeTo(target);
    ext_view_ = 1;
    return;
  }
  // 2 licence, 3 privacy
  std::wstring address = prepare_done_ && !mgr_.license_url.empty() ? mgr_.license_url : mgr_.product.Url_License;
  if (license_ie_) license_ie_->Navigate2(address + (view == 2 ? L"#license" : L"#privacy"));
  // The layout is rebuilt only when coming from a different height.
  if (height_ != kLicenseHeight) {
    Show(btn_right_icon_, true);
    Show(btn_down_icon_, false);
    rows(false);
    Show(license_ie_, true);
    Show(lbl_license_ie_line_, true);
    Show(lbl_line2_, true);
    Show(cbx_ext_install_, false);
    if (ext_layout_) ext_layout_->SetBkColor(0xFFFFFFFF);
    PlaceBottomStrip(kLicenseHeight);
    ResizeTo(kLicenseHeight);
  }
  ext_view_ = view;
}

void QivWnd::FilterLanglist(const std::wstring& list) {
  if (!cb_selectlang_) return;
  std::wstring select = mgr_.run_config.SelectLang;
  // Names of languages we have no texts or installer code for are left out
  // (as if the list did not name them): a list naming only such languages
  // would otherwise empty the combo, and its first name would become a
  // current language that no item shows.
  static const std::vector<std::wstring> known = LangTable::LanguageNames();
  std::vector<std::wstring> entries;
  for (std::wstring& entry : SplitLanguages(list)) {
    if (std::find(known.begin(), known.end(), entry) != known.end()) {
      entries.push_back(std::move(entry));
    } else {
      QLOG("[WARN] %d - FilterLanglist unknown: %s", platform::WideToAnsi(entry).c_str());
    }
  }
  // When no name in the list is known, the combo is left as it is.
  if (!entries.empty()) {
    // Walks backwards so RemoveAt does not shift items not yet visited. With the list "A, B",
    // items A, C and B, and current language C: C is removed, and A becomes both current and the
    // saved choice.
    for (int i = cb_selectlang_->GetCount() - 1; i >= 0; --i) {
      CControlUI* item = cb_selectlang_->GetItemAt(i);
      const std::wstring text = item ? item->GetText() : std::wstring();
      if (std::find(entries.begin(), entries.end(), text) != entries.end()) continue;
      QLOG("[INFO] %d - FilterLanglist rm: %d", i);
      if (lang_.current() == text) {
        QLOG("[INFO] %d - FilterLanglist set: %d", i);
        lang_.set_current(entries.front());
        select = entries.front();
      }
      cb_selectlang_->RemoveAt(i);
    }
  }
  // The item whose text equals the saved choice is selected. If none matches, the selection stays
  // as it was.
  mgr_.run_config.SelectLang = select;
  for (int i = 0; i < cb_selectlang_->GetCount(); ++i) {
    CControlUI* item = cb_selectlang_->GetItemAt(i);
    if (item && item->GetText() == mgr_.run_config.SelectLang) {
      cb_selectlang_->SelectItem(i, false);
      QLOG("[INFO] %d - FilterLanglist select: %d", i);
      break;
    }
  }
}

// ---- notifications -------------------------------------------------------------------------

void QivWnd::Notify(UiKit::UiNotify& msg) {
  // selectchanged is dropped before the base class sees it.
  if (msg.type == L"selectchanged") return;
  // A pick in the language combo updates both the saved choice and the text table.
  if (msg.type == L"itemselect" && msg.sender == cb_selectlang_ && cb_selectlang_) {
    CControlUI* item = cb_selectlang_->GetItemAt(cb_selectlang_->GetCurSel());
    if (item) {
      mgr_.run_config.SelectLang = item->GetText();
      lang_.set_current(item->GetText());
    }
    return;
  }
  if (msg.type == L"timer") {
    if (msg.sender == progress_install_ && msg.wParam == kTimerProgress) {
      OnProgressTimer();
      return;
    }
    // The licence timer fires once: after the first navigation it is killed.
    if (msg.sender == license_ie_ && msg.wParam == kTimerLicense) {
      license_ie_->Navigate2(mgr_.product.Url_License);
      manager_.KillTimer(license_ie_, kTimerLicense);
      return;
    }
  }
  WindowImplBase::Notify(msg);
}

// Clicks are routed by the sender's skin name; unknown names are ignored.
void QivWnd::OnClick(UiKit::UiNotify& msg) {
  if (!msg.sender) return;
  const std::wstring& name = msg.sender->GetName();
  if (name == L"Caption_Close") {
    OnCloseClick();
  } else if (name == L"Btn_Install") {
    OnInstallClick();
  } else if (name == L"Btn_License" || name == L"Btn_Privacy") {
    const bool license = name == L"Btn_License";
    QLOG(license ? "[INFO] %d - OnClick license." : "[INFO] %d - OnClick privacy.");
    const int view = license ? 2 : 3;
    // The same link clicked again while its view is open closes the area. With ext_view_ 2 at
    // height 576, Btn_License gives 0 and Btn_Privacy gives 3.
    ShowExtendAera(ext_view_ == view && height_ == kLicenseHeight ? 0 : view);
  } else if (name == L"Btn_Modify" || name == L"Btn_DownIcon" || name == L"Btn_RightIcon") {
    QLOG("[INFO] %d - OnClick ext_btn.");
    const bool companion = ForkDependents() && !CompanionText().empty();
    // Opens the extension area unless it is already open at the height for the current companion
    // state. From the licence view (576), it opens the extension area.
    ShowExtendAera((companion ? kExtCompanionHeight : kExtHeight) != height_ ? 1 : 0);
  } else if (name == L"Btn_SelectFolder") {
    OnSelectFolder();
  } else if (name == L"Btn_Minimal" || name == L"Caption_Minimal") {
    OnMinimal();
  } else if (name == L"Btn_Run") {
    OnRun();
  }
}

// False when no install check is supplied.
bool QivWnd::ProductInstalled() {
  return desktop_.product_installed && desktop_.product_installed(mgr_.product.ProductID, product_brand_);
}

void QivWnd::StartAnalytics() {
  AnalyticsContext context;
  context.product_name = product_name_;
  context.product_id = mgr_.product.ProductID;
  context.fork = fork_;
  const std::wstring brand = product_brand_;
  // The client id is computed when analytics asks for it, from a copy of the brand.
  context.distinct_id = [brand] { return GetClientSign(brand); };
  // The server's version is known once the preparation has read it.
  if (prepare_done_) context.server_version = mgr_.server.version;
  context.endpoints = mgr_.endpoints;
  InitAnalytics(context);
}

// Close types used here: 0 run, 1 tray exit, 2 system close or stop request, 3 close on the home
// page, 4 close on the finished page.
void QivWnd::SetCloseType(int closetype) { TrackSetInt(L"closetype", closetype); }

void QivWnd::PostExit() {
  exit_posted_ = true;
  PostMessage(kMsgExit);
}

// The analytics event goes out before the box. message_box_open_ is true for as long as the modal
// box is up. Without a hook, DefaultAnswer decides.
int QivWnd::ShowMessage(uint32_t buttons, const std::wstring& text, const char* caption, uint32_t icon,
                        int popup_kind) {
  SendAnalyticsEvent(kEventTipsPopup, kKeyWindowName, popup_kind == 0 ? kTipsInformation : kTipsFailed);
  message_box_open_ = true;
  int answer = desktop_.message_box ? desktop_.message_box(hwnd_, Utf8(text), caption, buttons | icon)
                                    : DefaultAnswer(buttons | icon);
  message_box_open_ = false;
  return answer;
}

// page_ is atomic, so its value is loaded for the log. On the progress page there is neither a
// prompt nor a close type; the window just hides and exits.
void QivWnd::OnCloseClick() {
  const int page = static_cast<int>(page_.load());
  QLOG("[INFO] %d - OnClick close, page=[%d].", page);
  if (page_ == QivPage::kHome) {
    // Only an uninstalled product asks for confirmation on the home page; Cancel keeps the window.
    if (!ProductInstalled()) {
      QLOG("[WARN] %d - OnClick close, get product installed failed!");
      if (ShowMessage(MB_OKCANCEL, lang_.LangText(L"tipmsg_close"), "Information", MB_ICONINFORMATION, 0) ==
          IDCANCEL) {
        QLOG("[INFO] %d - OnClick close, tipmsg1 btn cancel.");
        return;
      }
    }
    SetCloseType(3);
  } else if (page_ == QivPage::kFinished) {
    if (ShowMessage(MB_OKCANCEL, FormatLangText(lang_.LangText(L"tipmsg_close2"), {product_name_}), "Information",
                    MB_ICONINFORMATION, 0) == IDCANCEL) {
      QLOG("[INFO] %d - OnClick close, tipmsg2 btn cancel.");
      return;
    }
    OpenJumpPages(mgr_);
    SetCloseType(4);
  }
  ShowWindow(false);
  PostExit();
}

void QivWnd::OnInstallClick() {
  QLOG("[INFO] %d - OnClick install.");
  StartAnalytics();
  if (ProductInstalled()) {
    QLOG("[INFO] %d - installed.");
    if (ShowMessage(MB_OKCANCEL, lang_.LangText(L"tipmsg_installed"), "Information", MB_ICONINFORMATION, 0) ==
        IDCANCEL) {
      QLOG("[INFO] %d - installed tipmsg btn cancel.");
      return;
    }
  }
  // Clicking Install checks the licence box and turns tracking and JoinExp on before the path is
  // checked.
  if (checkbox_license_) checkbox_license_->Selected(true, true);
  TrackState::Get().enabled = 1;
  TrackSetString(L"isjoinexp", L"1");
  mgr_.run_config.JoinExp = L"1";
  std::wstring path = Trimmed(edit_install_folder_ ? edit_install_folder_->GetText() : std::wstring());
  QLOG("[INFO] %d - install path=[%s].", platform::WideToAnsi(path).c_str());
  // An empty box leaves InstallPath as it was. MakeFolders runs only for a folder that passed
  // IsUsableInstallFolder. "/opt/app" is saved as "/opt/app/".
  if (!path.empty()) {
    if (!IsUsableInstallFolder(path) || !MakeFolders(Utf8(path))) {
      QLOG("[WARN] %d - install path no exist.");
      ShowMessage(MB_OK, lang_.LangText(L"errmsg_pathnoexist"), "Error", MB_ICONERROR, 0);
      return;
    }
    if (path.back() != L'/') path.push_back(L'/');
    mgr_.run_config.InstallPath = path;
  }
  PostMessage(kMsgStartDownload);
}

void QivWnd::OnSelectFolder() {
  QLOG("[INFO] %d - OnClick slect folder.");
  if (!desktop_.browse_folder) return;
  std::string initial = edit_install_folder_ ? Utf8(Trimmed(edit_install_folder_->GetText())) : std::string();
  std::string chosen = desktop_.browse_folder(hwnd_, Utf8(lang_.LangText(L"SelectFolderTip")), initial);
  // The keyboard comes back to this window with the chooser gone, also
  // where no window manager hands it back: what is typed next goes into
  // the box, not nowhere.
  SetForegroundWindow(hwnd_);
  // Non-empty from here on, so back() below has a character to read.
  if (chosen.empty()) return;
  std::wstring folder = Utf8ToWideString(chosen);
  if (folder.back() != L'/') folder.push_back(L'/');
  if (edit_install_folder_) edit_install_folder_->SetText(folder);
  mgr_.run_config.InstallPath = folder;
}

// The balloon text depends on the page; the progress page's text carries the shown percentage.
void QivWnd::OnMinimal() {
  QLOG("[INFO] %d - OnClick minmal.");
  std::wstring balloon;
  if (page_ == QivPage::kProgress) {
    balloon = FormatLangText(fmt_tray_tip2_, {product_name_, int64_t{pacer_.shown()}, L"%"});
  } else if (page_ == QivPage::kFinished) {
    balloon = FormatLangText(fmt_tray_tip3_, {product_name_});
  } else {
    balloon = FormatLangText(fmt_tray_tip1_, {product_name_});
  }
  if (!tray_.IsShown()) AddTrayIcon(balloon);
  // The window hides only if the tray icon is up, so a failed add leaves the window on screen
  // rather than out of reach.
  if (tray_.IsShown()) ShowWindow(false);
}

void QivWnd::OnRun() {
  QLOG("[INFO] %d - OnClick run.");
  // Disabled at once so a second click cannot start the product twice.
  if (btn_run_) btn_run_->SetEnabled(false);
  ShowWindow(false);
  RemoveTrayIcon();
  std::optional<int> started = StartProduct(mgr_);
  // Only a result above 32 counts as started and opens the jump pages. An empty result or a lower
  // one skips them, but the run still exits with close type 0.
  if (started && *started > 32) {
    QLOG("[INFO] %d - OnClick run, open product page.");
    OpenJumpPages(mgr_);
  }
  SetCloseType(0);
  PostExit();
}

// ---- tray icon -----------------------------------------------------------------------------

void QivWnd::AddTrayIcon(const std::wstring& balloon) {
  NotifyIconData data;
  data.owner = hwnd_;
  data.id = kTrayIconId;
  data.flags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;  // 23
  data.callback_message = kMsgTrayIcon;
  data.icon = tray_icon_;
  data.tip = Utf8(product_name_);
  data.balloon = Utf8(balloon);
  data.balloon_title = Utf8(product_name_);
  data.balloon_timeout_ms = 1000;
  data.balloon_flags = 16;
  tray_.Add(data);
}

void QivWnd::RemoveTrayIcon() { tray_.Remove(); }

// Does nothing without a tray icon. NIF_INFO is left out, so no new balloon appears.
void QivWnd::SetTrayTip(const std::wstring& tip) {
  if (!tray_.IsShown()) return;
  NotifyIconData data;
  data.owner = hwnd_;
  data.id = kTrayIconId;
  data.flags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.callback_message = kMsgTrayIcon;
  data.icon = tray_icon_;
  data.tip = Utf8(tip);
  tray_.Modify(data);
}

void QivWnd::RestoreFromTray() {
  // A minimised window is restored; a hidden one is shown.
  platform::ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
  SetWindowPos(hwnd_, 0, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(hwnd_);
  RemoveTrayIcon();
}

void QivWnd::OnTrayIcon(LPARAM mouse) {
  // Left click, either double click or a click on the balloon restores the window. Right-button up
  // opens a one-item menu, whose choice comes back as WM_COMMAND with kTrayMenuExit.
  if (mouse == WM_LBUTTONUP || mouse == WM_LBUTTONDBLCLK || mouse == WM_RBUTTONDBLCLK ||
      mouse == static_cast<LPARAM>(NIN_BALLOONUSERCLICK)) {
    RestoreFromTray();
  } else if (mouse == WM_RBUTTONUP) {
    TrackPopupMenu(hwnd_, {{kTrayMenuExit, Utf8(lang_.LangText(L"TrayMenuTxt"))}});
  }
}

void QivWnd::OnTrayExit() {
  QLOG("[INFO] %d - HandleCustomMessage exit, page=[%d].", static_cast<int>(page_.load()));
  // Set on every page before the page decides what happens.
  tray_exit_ = true;
  // On the progress page the tray exit does not end the run: the icon goes and the window stays
  // hidden.
  if (page_ == QivPage::kProgress) {
    RemoveTrayIcon();
    ShowWindow(false);
    return;
  }
  if (page_ == QivPage::kHome && !ProductInstalled()) {
    QLOG("[WARN] %d - HandleCustomMessage exit, get product installed failed.");
    if (ShowMessage(MB_OKCANCEL, lang_.LangText(L"tipmsg_close"), "Information", MB_ICONINFORMATION, 0) ==
        IDCANCEL) {
      return;
    }
  }
  if (page_ == QivPage::kFinished) OpenJumpPages(mgr_);
  QLOG("[INFO] %d - HandleCustomMessage exit!");
  SetCloseType(1);
  PostExit();
}

// ---- window messages -------------------------------------------------------------------------

LRESULT QivWnd::HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  // The non-client double click is swallowed, as is WM_APP + 1. painted_ makes the first WM_PAINT
  // post browser creation exactly once.
  if (message == WM_NCLBUTTONDBLCLK || message == WM_APP + 1) return 0;
  if (message == WM_PAINT && !painted_) {
    painted_ = true;
    PostMessage(kMsgCreateBrowsers);
  }
  LRESULT result = WindowImplBase::HandleMessage(message, wParam, lParam);
  // The pixels of this paint reach the screen when the frame ends; the
  // posted message comes after that.
  if (message == WM_PAINT && page_unannounced_ && hwnd_ && IsWindowVisible(hwnd_)) {
    page_unannounced_ = false;
    PostMessage(kMsgPageShown, static_cast<WPARAM>(page_.load()));
  }
  return result;
}

LRESULT QivWnd::MessageHandler(uint32_t message, WPARAM wParam, LPARAM, bool& handled) {
  // Return and Escape do nothing in this window.
  handled = message == WM_KEYDOWN &&
            (wParam == static_cast<WPARAM>(VK_RETURN) || wParam == static_cast<WPARAM>(VK_ESCAPE));
  return 0;
}

// Empty layout areas act as caption, so dragging anywhere on them moves the window. Otherwise the
// caption rect's left and right are insets from the client edges: left 0, right 80 and bottom 40
// on a 640 window make x 0 to 559 and y 0 to 39 draggable.
LRESULT QivWnd::OnNcHitTest(WPARAM, LPARAM lParam, bool& handled) {
  handled = true;
  POINT pt = PointFromLParam(lParam);
  ScreenToClient(hwnd_, &pt);
  if (CControlUI* c = manager_.FindControl(pt)) {
    const std::wstring& n = c->GetName();
    if (n == L"MainLayOut" || n == L"BannerLayOut" || n == L"MidLayOut" || n == L"ExtLayout") return HTCAPTION;
  }
  RECT client;
  GetClientRect(hwnd_, &client);
  const UiKit::UiRect& caption = manager_.GetCaptionRect();
  if (pt.x >= client.left + caption.left && pt.x < client.right - caption.right && pt.y >= caption.top &&
      pt.y < caption.bottom) {
    return HTCAPTION;
  }
  return HTCLIENT;
}

LRESULT QivWnd::OnMouseWheel(WPARAM, LPARAM lParam, bool& handled) {
  POINT pt = PointFromLParam(lParam);
  ScreenToClient(hwnd_, &pt);
  CControlUI* c = manager_.FindControl(pt);
  // The wheel is passed on only over a visible control named "ie"; everywhere else it is
  // swallowed.
  handled = !(c && c->IsVisible() && c->GetName() == L"ie");
  return 0;
}

LRESULT QivWnd::OnSysCommand(WPARAM wParam, LPARAM lParam, bool& handled) {
  // The low four bits of the command are masked off before comparing with SC_CLOSE.
  if ((wParam & 0xFFF0) != SC_CLOSE) return WindowImplBase::OnSysCommand(wParam, lParam, handled);
  handled = true;
  // During progress a system close only hides the window; no exit is posted.
  if (page_ == QivPage::kProgress) {
    RemoveTrayIcon();
    ShowWindow(false);
    return 0;
  }
  SetCloseType(2);
  PostExit();
  return 0;
}

LRESULT QivWnd::OnClose(WPARAM, LPARAM, bool& handled) {
  // A stop signal: the run ends on any page, as a system close would.
  handled = true;
  // stop_ is set once kMsgExit runs, so repeated close requests post no second exit.
  if (!stop_) {
    QLOG("[INFO] %d - QivWnd close request, page=[%d].", static_cast<int>(page_.load()));
    SetCloseType(2);
    PostExit();
  }
  return 0;
}

void QivWnd::OnCopyData(LPARAM lParam) {
  const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  // At least one whole UTF-16 unit is needed before decoding.
  if (!cds || !cds->bytes || cds->size < 2) return;
  TrackAddEvent(FromUtf16Le(cds->bytes, cds->size));
}

LRESULT QivWnd::HandleCustomMessage(uint32_t message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  switch (message) {
    case kMsgStartPrepare: StartPrepare(); return 0;
    case kMsgStartDownload: StartDownload(); return 0;
    case kMsgInstallFinished: OnInstallFinished(); return 0;
    // Posted in this order, so preparation runs before the download.
    case kMsgRestart:
      PostMessage(kMsgStartPrepare);
      PostMessage(kMsgStartDownload);
      return 0;
    case kMsgBannerScript:
      if (advertising_ie_) NotifyHtmlRoll(advertising_ie_);
      return 0;
    case kMsgExit:
      // closed_ makes the exit run once. stop_ is set before CloseQIV, and PostQuitMessage ends
      // the GetMessage loop in RunQivWindow.
      if (!closed_) {
        stop_ = true;
        CloseQIV();
        RemoveTrayIcon();
        PostQuitMessage(0);
      }
      return 0;
    case kMsgTrayIcon:
      if (wParam == kTrayIconId) OnTrayIcon(lParam);
      return 0;
    case kMsgUiWork: RunUiWork(); return 0;
    case kMsgCreateBrowsers: CreateBrowsers(); return 0;
    case kMsgPageShown:
      SyncDisplay();
      QLOG("[INFO] %d - QivWnd page shown, page=[%d].", static_cast<int>(wParam));
      return 0;
    case WM_COMMAND:
      QLOG("[INFO] %d - HandleCustomMessage wparam=[%d].", static_cast<int>(wParam));
      if (wParam == kTrayMenuExit) OnTrayExit();
      return 0;
    // Returns 1 for every WM_COPYDATA, including one that was ignored.
    case WM_COPYDATA: OnCopyData(lParam); return 1;
    default: break;
  }
  handled = false;
  return 0;
}

// The window owns itself; after the final message no pointer to it may be used.
void QivWnd::OnFinalMessage(platform::HWND) { delete this; }

// ---- the program's window ----------------------------------------------------------------------

int RunQivWindow(QivMgr& mgr, LangTable& lang, std::function<void(platform::HWND)> created) {
  // A window no one can see would run the setup invisibly, waiting for
  // clicks that cannot come. Only the fork instance's window is hidden and
  // needs no display; the run without a window is Unattended=1.
  if (!mgr.fork && !platform::DisplayAvailable()) {
    QLOG("[ERROR] %d - no display to show the main window on (DISPLAY, WAYLAND_DISPLAY).");
    QLOG("[ERROR] %d - main window not created!");
    return -1;
  }
  SelectSkin();
  auto* wnd = new QivWnd(mgr, lang);
  platform::HWND hwnd = wnd->CreateMain(std::move(created));
  if (!hwnd) {
    QLOG("[ERROR] %d - create QivWnd failed!");
    // With no window there is no final message to delete the object, so it is deleted here.
    delete wnd;
    return -1;
  }
  QLOG("[INFO] %d - QivWnd handle=[%x]", static_cast<unsigned>(hwnd));
  // The fork instance's window is created but stays hidden and uncentred.
  if (!mgr.fork) {
    wnd->CenterWindow();
    wnd->ShowWindow(true);
  }
  QLOG("[INFO] %d - MessageLoop");
  MSG msg;
  // The loop runs until kMsgExit's PostQuitMessage(0), so the return value is 0 after a normal
  // exit.
  while (GetMessage(&msg)) {
    if (!UiKit::CPaintManagerUI::TranslateMessage(msg)) DispatchMessage(msg);
  }
  DestroyWindow(hwnd);  // the window deletes itself
  return static_cast<int>(msg.wParam);
}
