// libFuzzer target: the skin reader on arbitrary bytes, then, for what it
// accepts, the dialog builder with a window-less paint manager (controls,
// attributes, attribute lists, styles, defaults).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uikit/container.h"
#include "uikit/dialog_builder.h"
#include "uikit/paint_manager.h"
#include "uikit/skin_markup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return true;
  }();
  (void)quiet;
  UiKit::CSkinMarkup markup;
  if (!markup.LoadFromMem(data, size)) return 0;
  // Walk every node without recursion.
  size_t nodes = 0;
  for (UiKit::CSkinMarkupNode n = markup.GetRoot(); n.IsValid() && nodes < 100000; ++nodes) {
    for (int i = 0; i < n.GetAttributeCount(); ++i) (void)n.GetAttributeValue(n.GetAttributeName(i));
    if (n.HasChildren()) {
      n = n.GetChild();
      continue;
    }
    while (n.IsValid() && !n.GetSibling().IsValid()) n = n.GetParent();
    if (n.IsValid()) n = n.GetSibling();
  }
  // Rebuild the text form for the builder (it takes text beginning with "<").
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size > 0 && data[0] == '<' && size < 64 * 1024) {
    std::wstring text(bytes.begin(), bytes.end());
    UiKit::CPaintManagerUI manager;
    UiKit::CDialogBuilder builder;
    UiKit::CControlUI* root = builder.Create(text, {}, nullptr, &manager);
    if (root) {
      root->SetPos({0, 0, 640, 440}, false);
      delete root;
    }
  }
  return 0;
}
