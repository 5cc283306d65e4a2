// WindowImplBase: the base of every skinned window. It owns the window's
// CPaintManagerUI, builds the skin in WM_CREATE, routes the common window
// messages to overridable handlers, and takes the manager's notifications
// through a CNotifyPump ("click" on "closebtn", "minbtn", "maxbtn",
// "restorebtn" are handled here).
//
// Message routing: a routed message goes to its handler; when the handler
// leaves it unhandled (or for any other message) HandleCustomMessage is
// asked, then the manager, then the default procedure.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "uikit/paint_manager.h"
#include "uikit/window_wnd.h"

namespace UiKit {

// Routes notifications to handlers by type and virtual window name; an
// entry without a name is the fallback for its type.
class CNotifyPump {
 public:
  using Handler = std::function<void(UiNotify&)>;
  virtual ~CNotifyPump() = default;
  void AddNotifyHandler(std::wstring_view type, Handler handler, std::wstring_view virtual_wnd = {});
  // True when some handler took the notification.
  bool NotifyPump(UiNotify& msg);

 private:
  struct Entry {
    std::wstring type, virtual_wnd;
    Handler handler;
  };
  std::vector<Entry> entries_;
};

class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback {
 public:
  WindowImplBase();
  ~WindowImplBase() override;

  CPaintManagerUI& GetManager() { return manager_; }

  void Notify(UiNotify& msg) override;
  LRESULT MessageHandler(uint32_t message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  CControlUI* CreateCustomControl(std::wstring_view) override { return nullptr; }

  // The control and every parent are passive (drag the window through them).
  static bool IsPassiveControl(CControlUI* control);

 protected:
  // The skin document: a file name, or a resource number when
  // SkinResourceType() is not empty.
  virtual std::wstring SkinFileName() = 0;
  virtual std::wstring SkinResourceType() { return {}; }
  virtual std::wstring ManagerName() { return {}; }
  // The skin is built and attached.
  virtual void OnWindowReady() {}
  virtual void OnClick(UiNotify& msg);
  virtual LRESULT HandleCustomMessage(uint32_t message, WPARAM wParam, LPARAM lParam, bool& handled);

  virtual LRESULT OnCreate(WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnDestroy(WPARAM, LPARAM, bool& handled);
  virtual LRESULT OnSize(WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnSetFocus(WPARAM, LPARAM, bool& handled);
  virtual LRESULT OnKillFocus(WPARAM, LPARAM, bool& handled);
  virtual LRESULT OnClose(WPARAM, LPARAM, bool& handled);
  virtual LRESULT OnGetMinMaxInfo(WPARAM, LPARAM lParam, bool& handled);
  virtual LRESULT OnNcCalcSize(WPARAM, LPARAM, bool& handled);
  virtual LRESULT OnNcHitTest(WPARAM, LPARAM lParam, bool& handled);
  virtual LRESULT OnNcPaint(WPARAM, LPARAM, bool& handled);
  virtual LRESULT OnNcActivate(WPARAM wParam, LPARAM, bool& handled);
  virtual LRESULT OnKeyDown(WPARAM, LPARAM, bool& handled);
  virtual LRESULT OnChar(WPARAM, LPARAM, bool& handled);
  virtual LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnMouseMove(WPARAM, LPARAM, bool& handled);
  virtual LRESULT OnLButtonDown(WPARAM, LPARAM, bool& handled);
  virtual LRESULT OnLButtonUp(WPARAM, LPARAM, bool& handled);
  virtual LRESULT OnMouseWheel(WPARAM, LPARAM, bool& handled);
  virtual LRESULT OnMouseHover(WPARAM, LPARAM, bool& handled);

  LRESULT HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override;

  CPaintManagerUI manager_;
};

}  // namespace UiKit
