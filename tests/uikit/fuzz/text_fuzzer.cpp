// libFuzzer target: markup texts and image texts on arbitrary input. The
// first byte picks the text style and the box; the rest, read as UTF-8, is
// laid out as markup (measured and drawn into a small bitmap), and read
// and drawn as an image text with a window-less paint manager.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/text/text.h"
#include "uikit/markup_text.h"
#include "uikit/paint_manager.h"
#include "uikit/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace gdi = platform::gdi;
  static UiKit::CPaintManagerUI* pm = [] {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    auto* m = new UiKit::CPaintManagerUI;
    m->AddFont(1, L"Segoe UI", 12, false, false, false);
    m->AddFont(2, L"Segoe UI", 18, true, false, false);
    return m;
  }();
  static gdi::Bitmap target(160, 80);
  if (size == 0 || size > 4096) return 0;
  const uint8_t pick = data[0];
  const std::wstring text = platform::Utf8ToWideString(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  static const uint32_t kStyles[] = {gdi::DT_SINGLELINE,
                                     0,
                                     gdi::DT_WORDBREAK,
                                     gdi::DT_SINGLELINE | gdi::DT_END_ELLIPSIS,
                                     gdi::DT_WORDBREAK | gdi::DT_CENTER | gdi::DT_VCENTER,
                                     gdi::DT_SINGLELINE | gdi::DT_RIGHT | gdi::DT_BOTTOM,
                                     gdi::DT_WORDBREAK | gdi::DT_END_ELLIPSIS,
                                     gdi::DT_RIGHT};
  const uint32_t style = kStyles[pick & 7];
  const int width = (pick >> 3) & 1 ? 160 : 1 + (pick >> 4);
  gdi::DC dc(target);
  std::vector<UiKit::MarkupLink> links;
  UiKit::UiRect rc{0, 0, width, 80};
  UiKit::DrawMarkupText(dc, pm, &rc, text, 0xFF000000, &links, 8, pick % 3, style);
  UiKit::UiRect measured{0, 0, width, 80};
  UiKit::DrawMarkupText(dc, pm, &measured, text, 0, nullptr, 0, -1, style | gdi::DT_CALCRECT);
  UiKit::ImageSpec spec;
  UiKit::ParseImageSpec(text, {}, pm, &spec);
  UiKit::DrawImageText(dc, pm, {0, 0, 160, 80}, {0, 0, 160, 80}, text, {});
  return 0;
}
