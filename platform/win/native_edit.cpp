/*
 * Backs each native edit window with a record in a map keyed by handle. The record holds the
 * GtkEntry when a display is available, and otherwise keeps only the text, selection and options.
 * CreateNativeEdit builds the entry and fills the record while WM_NCCREATE passes through a
 * temporary creation procedure. It then installs a wrapping procedure that drops the record on
 * WM_NCDESTROY. GTK signals come back as posted messages: text changes as WM_COMMAND with
 * EN_CHANGE, and Return and Tab as WM_KEYDOWN. The getters and setters use the widget while
 * ChildWidget still reports it, and fall back to the record otherwise. Apply turns the options
 * into entry properties and a per-entry CSS provider.
 */
#include "platform/win/native_edit.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/text/text.h"
#include "platform/win/window_internal.h"

namespace platform {

namespace {

// What an entry keeps besides its widget: everything, without a display.
struct EditRecord {
  // The entry is null without a display or without a GTK-ready thread; every widget call checks
  // for that first.
  GtkWidget* entry = nullptr;
  GtkCssProvider* css = nullptr;
  NativeEditOptions options;
  std::wstring text;  // without a widget
  // Character offsets into text, used only when there is no widget. Creation and SetNativeEditText
  // both put the caret at the end.
  int sel_start = 0, sel_end = 0;
};

// UI thread only, like the windows themselves.
std::map<HWND, EditRecord>& Records() {
  // Allocated once and never deleted, so the map stays usable however late a window is destroyed.
  static auto* records = new std::map<HWND, EditRecord>;
  return *records;
}

EditRecord* Find(HWND hwnd) {
  auto it = Records().find(hwnd);
  return it == Records().end() ? nullptr : &it->second;
}

// The window handle travels as the signal's user data, packed with GUINT_TO_POINTER.
HWND FromData(gpointer data) { return static_cast<HWND>(GPOINTER_TO_UINT(data)); }

// Splits ARGB into a CSS rgba(). Example: 0x80FF0000 becomes rgba(255,0,0,0.502), since 128 / 255
// rounds to 0.502.
std::string CssColor(uint32_t argb) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.3f)", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
                ((argb >> 24) & 0xFF) / 255.0);
  return buf;
}

// The entry drawn as a bare text field: no frame, no padding, the font,
// colours and background of the options.
std::string Css(const NativeEditOptions& o) {
  // Drops quotes, backslashes, semicolons and braces, so the face name cannot end the quoted
  // string or the rule it is placed in.
  std::string face;
  for (char c : o.font_face) {
    if (c != '"' && c != '\\' && c != ';' && c != '}' && c != '{') face.push_back(c);
  }
  if (face.empty()) face = "Sans";
  std::string css = "entry, entry:focus, entry:backdrop, entry:disabled {";
  css += "background-color:" + CssColor(o.background) + "; background-image:none;";
  // The caret uses the text colour with full alpha, so it stays visible even when the text is
  // translucent.
  css += "color:" + CssColor(o.text_color) + "; caret-color:" + CssColor(o.text_color | 0xFF000000u) + ";";
  css += "border:none; border-radius:0; box-shadow:none; outline:none; padding:0; margin:0;";
  // No transitions: the theme animates an entry's padding and colours as it
  // takes the focus, so the text would slide into place after the entry opens.
  css += "min-height:0; min-width:0; transition:none;";
  css += "font-family:\"" + face + "\"; font-size:" + std::to_string(std::max(1, o.font_px)) + "px;";
  css += std::string("font-weight:") + (o.bold ? "bold" : "normal") + "; font-style:" +
         (o.italic ? "italic" : "normal") + ";";
  css += std::string("text-decoration-line:") + (o.underline ? "underline" : "none") + ";";
  css += "}";
  return css;
}

void Apply(EditRecord& r) {
  const NativeEditOptions& o = r.options;
  if (!r.entry) return;
  GtkEntry* entry = GTK_ENTRY(r.entry);
  gtk_entry_set_has_frame(entry, FALSE);
  gtk_entry_set_width_chars(entry, 0);
  // The limit is capped at GTK's 65535. An option of 0 or less gives 0, which GTK treats as no
  // limit.
  gtk_entry_set_max_length(entry, o.max_chars > 0 ? std::min(o.max_chars, 65535) : 0);
  gtk_entry_set_visibility(entry, !o.password);
  // A password character of 0 falls back to '*'.
  if (o.password) gtk_entry_set_invisible_char(entry, static_cast<gunichar>(o.password_char ? o.password_char : L'*'));
  // Maps align to GTK's fractions: 1 gives 0.5, 2 gives 1.0, and any other value gives 0.0 (left).
  gtk_entry_set_alignment(entry, o.align == 1 ? 0.5f : o.align == 2 ? 1.0f : 0.0f);
  gtk_editable_set_editable(GTK_EDITABLE(entry), !o.read_only);
  gtk_entry_set_input_purpose(entry, o.number_only ? GTK_INPUT_PURPOSE_DIGITS : GTK_INPUT_PURPOSE_FREE_FORM);
  gtk_widget_set_sensitive(r.entry, o.enabled);
  // The provider is created and attached once. Later Apply calls reload it with new CSS, which
  // replaces the old rules instead of stacking a second provider.
  if (!r.css) {
    r.css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(r.entry), GTK_STYLE_PROVIDER(r.css),
                                   GTK_STYLE_PROVIDER_PRIORITY_USER);
  }
  std::string css = Css(o);
  gtk_css_provider_load_from_data(r.css, css.c_str(), -1, nullptr);
}

// EN_CHANGE << 16 places the notification in the high word of wParam; the low word, the control
// id, is 0.
void OnChanged(GtkEditable*, gpointer data) { PostMessage(FromData(data), WM_COMMAND, EN_CHANGE << 16, 0); }

// Number-only entries take the digits of what is typed or pasted.
void OnInsertText(GtkEditable* editable, gchar* text, gint length, gint* position, gpointer data) {
  EditRecord* r = Find(FromData(data));
  if (!r || !r->options.number_only) return;
  if (length < 0) length = static_cast<gint>(strlen(text));
  std::string digits;
  for (gint i = 0; i < length; ++i) {
    if (text[i] >= '0' && text[i] <= '9') digits.push_back(text[i]);
  }
  if (static_cast<gint>(digits.size()) == length) return;
  g_signal_handlers_block_by_func(editable, reinterpret_cast<gpointer>(OnInsertText), data);
  if (!digits.empty()) gtk_editable_insert_text(editable, digits.c_str(), static_cast<gint>(digits.size()), position);
  g_signal_handlers_unblock_by_func(editable, reinterpret_cast<gpointer>(OnInsertText), data);
  g_signal_stop_emission_by_name(editable, "insert-text");
}

// Returning TRUE for Return and Tab keeps GTK from acting on them itself, for example by moving
// focus on Tab. The lParam carries a repeat count of 1 and the hardware keycode in bits 16 to 23.
gboolean OnKeyPress(GtkWidget*, GdkEventKey* e, gpointer data) {
  int vk = 0;
  switch (e->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: vk = VK_RETURN; break;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab: vk = VK_TAB; break;
    default: return FALSE;  // the entry's own
  }
  detail::NoteKeyModifiers(e->state);
  PostMessage(FromData(data), WM_KEYDOWN, static_cast<WPARAM>(vk), 1 | (static_cast<LPARAM>(e->hardware_keycode & 0xFF) << 16));
  return TRUE;
}

// Both handlers are blocked, so text set by the program raises no EN_CHANGE and bypasses the digit
// filter. Unblocking happens in reverse order.
void SetWidgetText(EditRecord& r, HWND hwnd, std::wstring_view text) {
  std::string utf8 = WideToUtf8String(text);
  g_signal_handlers_block_by_func(r.entry, reinterpret_cast<gpointer>(OnChanged), GUINT_TO_POINTER(hwnd));
  g_signal_handlers_block_by_func(r.entry, reinterpret_cast<gpointer>(OnInsertText), GUINT_TO_POINTER(hwnd));
  gtk_entry_set_text(GTK_ENTRY(r.entry), utf8.c_str());
  g_signal_handlers_unblock_by_func(r.entry, reinterpret_cast<gpointer>(OnInsertText), GUINT_TO_POINTER(hwnd));
  g_signal_handlers_unblock_by_func(r.entry, reinterpret_cast<gpointer>(OnChanged), GUINT_TO_POINTER(hwnd));
}

// Applies the same cap that Apply gives the widget, so the record's text never exceeds what the
// entry would hold.
std::wstring Limited(std::wstring_view text, const NativeEditOptions& o) {
  std::wstring t(text);
  if (o.max_chars > 0 && t.size() > static_cast<size_t>(std::min(o.max_chars, 65535))) {
    t.resize(static_cast<size_t>(std::min(o.max_chars, 65535)));
  }
  return t;
}

}  // namespace

// On a failure after WM_NCCREATE, DestroyWindow sends WM_NCDESTROY through the creator to the
// wrapper, which drops the record. The erase below then finds nothing to remove.
HWND CreateNativeEdit(HWND owner, const RECT& rect, const NativeEditOptions& options, std::wstring_view text,
                      WndProc proc) {
  GtkWidget* entry = nullptr;
  // A widget is made only on the GTK thread and only for an owner that this window layer created;
  // otherwise the edit is a record alone.
  if (detail::GtkReady() && IsOwnWindow(owner)) {
    entry = gtk_entry_new();
    g_object_ref_sink(entry);  // ours until the layer takes it
  }
  // The record must exist before WM_CREATE reaches `proc`.
  auto wrapped = [proc](HWND h, uint32_t m, WPARAM w, LPARAM l) -> LRESULT {
    LRESULT result = proc ? proc(h, m, w, l) : DefWindowProc(h, m, w, l);
    if (m == WM_NCDESTROY) {
      auto it = Records().find(h);
      if (it != Records().end()) {
        if (it->second.css) g_object_unref(it->second.css);
        Records().erase(it);
      }
    }
    return result;
  };
  HWND pending = 0;
  // Captures this call's locals by reference. That is valid only because CreateChildWindow sends
  // WM_NCCREATE and WM_CREATE before it returns.
  auto creator = [&](HWND h, uint32_t m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_NCCREATE && !Find(h)) {
      pending = h;
      EditRecord& r = Records()[h];
      r.entry = entry;
      r.options = options;
      r.text = Limited(text, options);
      r.sel_start = r.sel_end = static_cast<int>(r.text.size());
      if (entry) {
        gpointer data = GUINT_TO_POINTER(h);
        Apply(r);
        g_signal_connect(entry, "insert-text", G_CALLBACK(OnInsertText), data);
        // The text is set before "changed" is connected, so creation posts no EN_CHANGE.
        SetWidgetText(r, h, r.text);
        g_signal_connect(entry, "changed", G_CALLBACK(OnChanged), data);
        g_signal_connect(entry, "key-press-event", G_CALLBACK(OnKeyPress), data);
      }
    }
    return wrapped(h, m, w, l);
  };
  HWND hwnd = detail::CreateChildWindow(owner, L"Edit", rect, entry, creator);
  if (entry) g_object_unref(entry);  // the layer holds it now (or nobody: it goes)
  if (!hwnd) {
    if (pending) Records().erase(pending);
    return 0;
  }
  // Replaces the creator, whose captured references die when this function returns.
  SetWindowProc(hwnd, wrapped);
  return hwnd;
}

bool IsNativeEdit(HWND hwnd) { return Find(hwnd) != nullptr; }

std::wstring GetNativeEditText(HWND hwnd) {
  EditRecord* r = Find(hwnd);
  if (!r) return {};
  // Reads the live widget while it is still the window's child control; otherwise it returns the
  // record's copy.
  if (r->entry && detail::ChildWidget(hwnd)) return Utf8ToWideString(gtk_entry_get_text(GTK_ENTRY(r->entry)));
  return r->text;
}

void SetNativeEditText(HWND hwnd, std::wstring_view text) {
  EditRecord* r = Find(hwnd);
  if (!r) return;
  r->text = Limited(text, r->options);
  r->sel_start = r->sel_end = static_cast<int>(r->text.size());
  if (r->entry && detail::ChildWidget(hwnd)) {
    SetWidgetText(*r, hwnd, r->text);
    gtk_editable_set_position(GTK_EDITABLE(r->entry), -1);
  }
}

void SetNativeEditSelection(HWND hwnd, int start, int end) {
  EditRecord* r = Find(hwnd);
  if (!r) return;
  if (r->entry && detail::ChildWidget(hwnd)) {
    if (start == end) gtk_editable_set_position(GTK_EDITABLE(r->entry), start);
    else gtk_editable_select_region(GTK_EDITABLE(r->entry), start, end);
    return;
  }
  const int n = static_cast<int>(r->text.size());
  // A negative bound means the end, and other bounds are clamped to the text. With 5 characters,
  // (2, -1) selects 2 to 5, and (9, 3) stores 5 and 3; GetNativeEditSelection reports that pair in
  // order.
  r->sel_start = std::clamp(start < 0 ? n : start, 0, n);
  r->sel_end = std::clamp(end < 0 ? n : end, 0, n);
}

bool GetNativeEditSelection(HWND hwnd, int* start, int* end) {
  EditRecord* r = Find(hwnd);
  if (!r) return false;
  if (r->entry && detail::ChildWidget(hwnd)) {
    gint s = 0, e = 0;
    // With no selection, both bounds are the caret position.
    if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(r->entry), &s, &e)) {
      s = e = gtk_editable_get_position(GTK_EDITABLE(r->entry));
    }
    *start = s;
    *end = e;
    return true;
  }
  *start = std::min(r->sel_start, r->sel_end);
  *end = std::max(r->sel_start, r->sel_end);
  return true;
}

// Without a widget there is no layout to measure, so the caret simply moves to the end.
void SetNativeEditCaretAt(HWND hwnd, POINT point) {
  EditRecord* r = Find(hwnd);
  if (!r) return;
  if (!r->entry || !detail::ChildWidget(hwnd)) {
    r->sel_start = r->sel_end = static_cast<int>(r->text.size());
    return;
  }
  GtkEntry* entry = GTK_ENTRY(r->entry);
  gint ox = 0, oy = 0;
  gtk_entry_get_layout_offsets(entry, &ox, &oy);
  PangoLayout* layout = gtk_entry_get_layout(entry);
  int index = 0, trailing = 0;
  // Converts the point from entry pixels to Pango units after removing the layout's offset inside
  // the entry.
  pango_layout_xy_to_index(layout, (point.x - ox) * PANGO_SCALE, (point.y - oy) * PANGO_SCALE, &index, &trailing);
  const char* text = pango_layout_get_text(layout);
  // Layout bytes to characters (the layout shows the password characters
  // instead of the text, one for each).
  glong chars = g_utf8_pointer_to_offset(text, text + index) + trailing;
  gtk_editable_set_position(GTK_EDITABLE(r->entry), static_cast<gint>(chars));
}

void SetNativeEditReadOnly(HWND hwnd, bool read_only) {
  EditRecord* r = Find(hwnd);
  if (!r) return;
  // Apply rewrites every property from the options, so changing one flag and reapplying keeps the
  // rest.
  r->options.read_only = read_only;
  Apply(*r);
}

void SetNativeEditOptions(HWND hwnd, const NativeEditOptions& options) {
  EditRecord* r = Find(hwnd);
  if (!r) return;
  // Options replace the old ones whole, including max_chars. Text already held in the record is
  // not cut again.
  r->options = options;
  Apply(*r);
}

}  // namespace platform
