// Opening a combo box's list of N items, for bench/ui/combo: the time from
// the user's trigger to the list's first frame on the X server, repeated.
//
//   combo_app uikit N RUNS   our combo (CComboUI and its drop-down window)
//   combo_app gtk N RUNS     GTK's own combo box (GtkComboBoxText) as the peer
//
// Prints "open-ms <ms>" for each run, then "peak-kib <n>".
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/ui/peak_memory.h"
#include "platform/win/window.h"
#include "uikit/combo.h"
#include "uikit/window_impl_base.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from `from` to now, as a fraction, for the "open-ms" lines.
double Ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// Runs GTK and our messages until `done` holds (or the loop has run very long).
template <class F>
void RunUntil(F done) {
  // At most 100000 rounds. Each round runs one GTK iteration without waiting, drains our own
  // message queue, then waits in GTK for the next event. The cap therefore counts rounds, not
  // time.
  for (int i = 0; i < 100000 && !done(); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    platform::MSG msg;
    while (platform::PeekMessage(&msg, true)) {
      // A message that CPaintManagerUI::TranslateMessage takes is not dispatched a second time.
      if (!UiKit::CPaintManagerUI::TranslateMessage(msg)) platform::DispatchMessage(msg);
    }
    // The condition is checked again here so that a condition met by the messages just handled
    // does not block in a wait for one more event.
    if (!done()) g_main_context_iteration(nullptr, TRUE);
  }
}

// The timed window holds one combo filled with `items` labels. Notify sets `ready` on the window's
// own init and `list_painted` on an init from any other manager, which RunUikit arranges to be the
// drop-down's.
class ComboWindow : public UiKit::WindowImplBase {
 public:
  explicit ComboWindow(int items) : items_(items) {}
  UiKit::CComboUI* combo = nullptr;
  bool list_painted = false, ready = false;

  void Notify(UiKit::UiNotify& msg) override {
    // The drop-down's manager reports to this window only after RunUikit registers it. Its
    // windowinit is taken as the list's first frame.
    if (msg.type == L"windowinit" && msg.sender && msg.sender->GetManager() != &manager_) list_painted = true;
    // RunUikit waits for this before the first timing, so the combo is already filled.
    if (msg.type == L"windowinit" && msg.sender && msg.sender->GetManager() == &manager_) ready = true;
    WindowImplBase::Notify(msg);
  }

 protected:
  std::wstring_view GetWindowClassName() const override { return L"QivComboBench"; }
  // A 400 x 300 skin with one floating combo named "c" at (20,20)-(320,52), sized to match the GTK
  // peer.
  std::wstring SkinFileName() override {
    return LR"(<Window size="400,300"><VerticalLayout bkcolor="#FFFFFFFF">
      <Combo name="c" float="true" pos="20,20,320,52" bordercolor="#FFA7A6AA" bordersize="1" textpadding="6,0,6,0"
             itemselectedbkcolor="#FF1398F0" itemhotbkcolor="#FFAFDCFA"/></VerticalLayout></Window>)";
  }
  void OnWindowReady() override {
    // The cast relies on the skin's "c" being a Combo element.
    combo = static_cast<UiKit::CComboUI*>(manager_.FindControlByName(L"c"));
    for (int i = 0; i < items_; ++i) {
      auto* item = new UiKit::CListLabelElementUI;
      item->SetText(L"Language number " + std::to_wstring(i));
      item->SetFixedHeight(24);
      combo->Add(item);
    }
    // The middle item is chosen, as in RunGtk, so that both lists open at the same place. For
    // example, 100 items chooses item 50.
    combo->ChooseItem(items_ / 2);
  }

 private:
  int items_;
};

int RunUikit(int items, int runs) {
  if (!platform::DisplayAvailable()) return 1;
  ComboWindow w(items);
  // A pop-up window at (100,100), the size of the skin.
  if (!w.Create(0, L"combo", platform::WS_POPUP, 0, 100, 100, 400, 300)) return 1;
  w.ShowWindow(true);
  RunUntil([&] { return w.ready; });
  for (int r = 0; r < runs; ++r) {
    // The flag is reset each run, so that the previous list's init cannot end this wait.
    w.list_painted = false;
    auto t0 = Clock::now();
    // Activate opens the list as a user's trigger would. The clock started just before.
    w.combo->Activate();
    UiKit::CComboWnd* drop = w.combo->GetDropDown();
    if (!drop) return 1;
    // This runs after each Activate, on whatever drop-down GetDropDown returns, so that its
    // windowinit reaches Notify.
    drop->GetManager().AddNotifier(static_cast<UiKit::INotifyUI*>(&w));
    RunUntil([&] { return w.list_painted; });
    // Waits until the X server has handled every request sent, so the time includes the frame
    // reaching the server.
    gdk_display_sync(gdk_display_get_default());
    std::printf("open-ms %.2f\n", Ms(t0));
    std::fflush(stdout);
    // The list is closed and pending GTK events are drained, so the next run starts from a settled
    // window.
    w.combo->CloseDropDown();
    RunUntil([] { return !g_main_context_pending(nullptr); });
  }
  std::printf("peak-kib %ld\n", bench_ui::PeakKib());
  platform::DestroyWindow(w.GetHWND());
  return 0;
}

// The GTK peer uses the same layout: a 400 x 300 window, a 300 x 32 combo at (20,20), the same
// item texts and the middle item active.
int RunGtk(int items, int runs) {
  // Fails when GTK cannot open a display.
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  GtkWidget* combo = gtk_combo_box_text_new();
  for (int i = 0; i < items; ++i) {
    std::string text = "Language number " + std::to_string(i);
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), text.c_str());
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), items / 2);
  gtk_widget_set_size_request(combo, 300, 32);
  gtk_fixed_put(GTK_FIXED(fixed), combo, 20, 20);
  gtk_widget_show_all(window);
  while (gtk_events_pending()) gtk_main_iteration();
  for (int r = 0; r < runs; ++r) {
    bool painted = false;
    auto t0 = Clock::now();
    gtk_combo_box_popup(GTK_COMBO_BOX(combo));
    // The list's window: the pop-up top-level that is now mapped.
    GtkWidget* popup = nullptr;
    // Looks for a mapped pop-up top-level other than the main window. If several match, the last
    // one in the list wins.
    RunUntil([&] {
      GList* tops = gtk_window_list_toplevels();
      for (GList* l = tops; l; l = l->next) {
        GtkWidget* t = GTK_WIDGET(l->data);
        if (t != window && gtk_widget_get_mapped(t) && gtk_window_get_window_type(GTK_WINDOW(t)) == GTK_WINDOW_POPUP) {
          popup = t;
        }
      }
      // Only the list is freed; the widgets themselves are not touched.
      g_list_free(tops);
      return popup != nullptr;
    });
    if (!popup) return 1;
    // The pop-up's frame clock emits "after-paint" once a frame's paint phase is done. That marks
    // the list's first frame here.
    GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(popup));
    // The unary + turns the capture-free lambda into a plain function pointer for G_CALLBACK. It
    // sets the `painted` flag passed as its data.
    gulong id = g_signal_connect(clock, "after-paint",
                                 G_CALLBACK(+[](GdkFrameClock*, gpointer p) { *static_cast<bool*>(p) = true; }), &painted);
    RunUntil([&] { return painted; });
    // `painted` lives only for this run, so the handler is removed before the flag goes out of
    // scope.
    g_signal_handler_disconnect(clock, id);
    gdk_display_sync(gdk_display_get_default());
    std::printf("open-ms %.2f\n", Ms(t0));
    std::fflush(stdout);
    gtk_combo_box_popdown(GTK_COMBO_BOX(combo));
    while (gtk_events_pending()) gtk_main_iteration();
  }
  std::printf("peak-kib %ld\n", bench_ui::PeakKib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: combo_app uikit|gtk ITEMS RUNS\n");
    return 2;
  }
  // atoi gives 0 for non-numbers. With 0 runs, only the "peak-kib" line is printed.
  int items = std::atoi(argv[2]), runs = std::atoi(argv[3]);
  if (std::strcmp(argv[1], "uikit") == 0) return RunUikit(items, runs);
  if (std::strcmp(argv[1], "gtk") == 0) return RunGtk(items, runs);
  // An unknown mode exits with the usage code, 2, but without the message.
  return 2;
}
