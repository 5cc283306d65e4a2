/*
 * Loads a skin document from a module resource, from literal XML text or from a skin file. It then
 * registers the root's resource elements with the manager, applies a Window root's attributes, and
 * walks the remaining elements to create controls. Parse builds each control's children first,
 * then adds the control to its parent and applies its defaults and attributes through a
 * temporarily attached manager. Include elements recurse through a fresh builder, and a
 * thread-local stack of document keys, pushed and popped around each top-level Parse, lets nested
 * Includes detect cycles and limit depth.
 */
#include "uikit/dialog_builder.h"

#include <algorithm>
#include <vector>

#include "platform/text/text.h"
#include "uikit/attribute_text.h"
#include "uikit/control.h"
#include "uikit/control_factory.h"
#include "uikit/paint_manager.h"
#include "uikit/resource_manager.h"
#include "uikit/ui_log.h"

namespace UiKit {

namespace {

// The documents being built on this thread, outermost first (for Include).
thread_local std::vector<std::wstring> t_building;


// Only ASCII digits are accepted, with no sign, and an empty view is not a number.
bool IsNumber(std::wstring_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

bool IsResourceElement(std::wstring_view name) {
  return EqualsNoCase(name, L"Image") || EqualsNoCase(name, L"Font") || EqualsNoCase(name, L"Default") ||
         EqualsNoCase(name, L"Style") || EqualsNoCase(name, L"Import");
}

// The parsed value is clamped before narrowing, so "300" gives 255 and "-5" gives 0.
uint8_t Byte(std::wstring_view v) { return static_cast<uint8_t>(std::clamp(ParseInt(v), 0, 255)); }

}  // namespace

// Most names are matched without regard to case, but the five marked branches need exact lower
// case. The first matching branch wins, and a name that matches none is stored as a custom window
// attribute instead of being rejected.
void ApplyWindowAttribute(CPaintManagerUI* m, std::wstring_view name, std::wstring_view value) {
  auto is = [&](std::wstring_view n) { return EqualsNoCase(name, n); };
  CShadowUI* shadow = m->GetShadow();
  if (is(L"size")) {
    UiSize s = ParseSize(value);
    m->SetInitSize(s.cx, s.cy);
  } else if (is(L"sizebox")) {
    m->SetSizeBox(ParseRect(value));
  } else if (is(L"caption")) {
    m->SetCaptionRect(ParseRect(value));
  } else if (is(L"roundcorner")) {
    UiSize s = ParseSize(value);
    m->SetRoundCorner(s.cx, s.cy);
  } else if (is(L"mininfo")) {
    UiSize s = ParseSize(value);
    m->SetMinInfo(s.cx, s.cy);
  } else if (is(L"maxinfo")) {
    UiSize s = ParseSize(value);
    m->SetMaxInfo(s.cx, s.cy);
  } else if (is(L"showdirty")) {
    m->SetShowUpdateRect(ParseBool(value));
  } else if (is(L"opacity") || is(L"alpha")) {
    m->SetOpacity(Byte(value));
  } else if (name == L"layeredopacity") {  // these five only in lower case
    m->SetLayeredOpacity(Byte(value));
  } else if (name == L"layered" || name == L"bktrans") {
    m->SetLayered(ParseBool(value));
  } else if (name == L"layeredimage") {
    m->SetLayeredImage(value);
  } else if (name == L"noactivate") {
    m->SetNoActivate(ParseBool(value));
  } else if (is(L"disabledfontcolor")) {
    m->SetDefaultDisabledColor(ParseColor(value));
  } else if (is(L"defaultfontcolor")) {
    m->SetDefaultFontColor(ParseColor(value));
  } else if (is(L"linkfontcolor")) {
    m->SetDefaultLinkFontColor(ParseColor(value));
  } else if (is(L"linkhoverfontcolor")) {
    m->SetDefaultLinkHoverFontColor(ParseColor(value));
  } else if (is(L"selectedcolor")) {
    m->SetDefaultSelectedBkColor(ParseColor(value));
  } else if (is(L"shadowsize")) {
    shadow->SetSize(ParseInt(value));
  } else if (is(L"shadowsharpness")) {
    shadow->SetSharpness(ParseInt(value));
  } else if (is(L"shadowdarkness")) {
    shadow->SetDarkness(ParseInt(value));
  } else if (is(L"shadowposition")) {
    UiSize s = ParseSize(value);
    shadow->SetPosition(s.cx, s.cy);
  } else if (is(L"shadowcolor")) {
    shadow->SetColor(ParseColor(value));
  } else if (is(L"shadowcorner")) {
    shadow->SetShadowCorner(ParseRect(value));
  } else if (is(L"shadowimage")) {
    shadow->SetImage(value);
  } else if (is(L"showshadow")) {
    shadow->ShowShadow(ParseBool(value));
  } else if (is(L"gdiplustext")) {
    m->SetUseGdiplusText(ParseBool(value));
  } else if (is(L"textrenderinghint")) {
    m->SetGdiplusTextRenderingHint(ParseInt(value));
  } else if (is(L"tooltiphovertime")) {
    // Negative values are raised to 0 before the unsigned cast, so "-1" becomes 0 rather than
    // wrapping to a huge hover time.
    m->SetHoverTime(static_cast<uint32_t>(std::max(0, ParseInt(value))));
  } else {
    m->AddWindowCustomAttribute(name, value);
  }
}

CControlUI* CDialogBuilder::Create(std::wstring_view document, std::wstring_view restype,
                                   IDialogBuilderCallback* callback, CPaintManagerUI* manager, CControlUI* parent) {
  UILOG("[INFO] %d - CDialogBuilder::Create 1");
  UILOG("[INFO] %d - CDialogBuilder::Create:%s, %s", platform::WideToAnsi(document).c_str(), platform::WideToAnsi(restype).c_str());
  callback_ = callback;
  restype_ = restype;
  std::wstring name(document);
  // A numeric document counts as a resource id only when a resource type is given; without one,
  // "123" is treated as a file name.
  const bool is_resource = !restype.empty() && IsNumber(document);
  const bool is_text = !document.empty() && document[0] == L'<';
  if (!is_resource && !is_text) {
    UILOG("[INFO] %d - CDialogBuilder::Create 2");
    UILOG("[INFO] %d - CDialogBuilder::Create:%s, %s", platform::WideToAnsi(document).c_str(), platform::WideToAnsi(restype).c_str());
    // Only file names go through the document index; when it has no entry, the name is used as
    // given.
    if (auto mapped = SkinResourceIndex::Get().DocumentPath(document)) {
      UILOG("[INFO] %d - CDialogBuilder::Create 3");
      name = *mapped;
    }
  }
  UILOG("[INFO] %d - CDialogBuilder::Create 4");
  if (is_resource) {
    UILOG("[INFO] %d - CDialogBuilder::Create 8");
    auto bytes = LoadModuleResource(restype, static_cast<uint32_t>(ParseInt(document)));
    if (!bytes || !markup_.LoadFromMem(bytes->data(), bytes->size())) return nullptr;
  } else if (is_text) {
    UILOG("[INFO] %d - CDialogBuilder::Create 5");
    if (!markup_.Load(document)) return nullptr;
    UILOG("[INFO] %d - CDialogBuilder::Create 7");
  } else {
    UILOG("[INFO] %d - CDialogBuilder::Create 6");
    if (!markup_.LoadFromFile(name)) return nullptr;
    UILOG("[INFO] %d - CDialogBuilder::Create 7");
  }
  // The key is the resource type, a colon and the resolved name; with an empty type, file
  // "main.xml" gives ":main.xml". Literal text gets an empty key and is never pushed onto the
  // include stack.
  document_ = is_text ? std::wstring() : (restype_ + L":" + name);

  CSkinMarkupNode root = markup_.GetRoot();
  if (!root.IsValid()) return nullptr;
  // Without a manager, no fonts, images, defaults or styles are registered and no window
  // attributes are applied. Window attributes also need a root named exactly "Window" and a
  // manager that already has its paint window.
  if (manager) {
    RegisterResources(root, manager);
    if (root.GetName() == L"Window" && manager->GetPaintWindow()) ApplyWindowAttributes(root, manager);
  }
  UILOG("[INFO] %d - CDialogBuilder::Create 9");
  // The key stays on the stack while this document's elements are parsed, so an Include of the
  // same document further down is found and skipped.
  if (!document_.empty()) t_building.push_back(document_);
  // Parsing starts at the root's first child; the root element itself never becomes a control.
  CControlUI* result = Parse(root.GetChild(), parent, manager);
  if (!document_.empty()) t_building.pop_back();
  return result;
}

void CDialogBuilder::RegisterResources(CSkinMarkupNode root, CPaintManagerUI* manager) {
  for (CSkinMarkupNode node = root.GetChild(); node.IsValid(); node = node.GetSibling()) {
    std::wstring_view element = node.GetName();
    // Repeated attributes: the last value counts.
    auto last = [&](std::wstring_view attr) -> std::optional<std::wstring_view> {
      std::optional<std::wstring_view> v;
      for (int i = 0; i < node.GetAttributeCount(); ++i) {
        if (EqualsNoCase(node.GetAttributeName(i), attr)) v = node.GetAttributeValue(i);
      }
      return v;
    };
    auto flag = [&](std::wstring_view attr) {
      auto v = last(attr);
      return v && ParseBool(*v);
    };
    if (EqualsNoCase(element, L"Font")) {
      auto id = last(L"id");
      if (!id || id->empty()) continue;
      int font_id = ParseInt(*id);
      // A missing, empty or negative font id skips the whole Font element.
      if (font_id < 0) continue;
      std::wstring face(last(L"name").value_or(L""));
      // The face name is cut to its first 31 characters.
      if (face.size() > 31) face.resize(31);
      auto size = last(L"size");
      // A font without a size attribute gets 12.
      int px = size ? ParseInt(*size) : 12;
      manager->AddFont(font_id, face, px, flag(L"bold"), flag(L"underline"), flag(L"italic"), flag(L"shared"));
      if (flag(L"default")) {
        // A Font flagged default is also registered as the manager's default font, with the same
        // face, size and flags.
        manager->SetDefaultFont(face, px, flag(L"bold"), flag(L"underline"), flag(L"italic"), flag(L"shared"));
      }
    } else if (EqualsNoCase(element, L"Image")) {
      auto name = last(L"name");
      if (!name || name->empty()) continue;
      auto mask = last(L"mask");
      // Without a mask attribute, 0 is passed as the mask colour.
      manager->RegisterImage(*name, last(L"restype").value_or(L""), mask ? ParseColor(*mask) : 0, flag(L"shared"));
    } else if (EqualsNoCase(element, L"Default")) {
      auto name = last(L"name");
      if (!name || name->empty()) continue;
      manager->AddDefaultAttributeList(*name, last(L"value").value_or(L""), flag(L"shared"));
    } else if (EqualsNoCase(element, L"Style")) {
      auto name = last(L"name");
      if (!name || name->empty()) continue;
      manager->AddStyle(*name, last(L"value").value_or(L""), flag(L"shared"));
    } else if (EqualsNoCase(element, L"Import")) {
      auto file = last(L"fontfile");
      if (file && !file->empty()) manager->AddFontFile(*file);
    }
  }
}

void CDialogBuilder::ApplyWindowAttributes(CSkinMarkupNode root, CPaintManagerUI* manager) {
  for (int i = 0; i < root.GetAttributeCount(); ++i) {
    ApplyWindowAttribute(manager, root.GetAttributeName(i), root.GetAttributeValue(i));
  }
}

CControlUI* CDialogBuilder::Parse(CSkinMarkupNode first, CControlUI* parent, CPaintManagerUI* manager) {
  CControlUI* result = nullptr;
  for (CSkinMarkupNode node = first; node.IsValid(); node = node.GetSibling()) {
    std::wstring_view element = node.GetName();
    // Resource elements are skipped at every level here; only the root's direct children are
    // registered.
    if (IsResourceElement(element)) continue;
    // This match is case-sensitive, unlike the resource element names.
    if (element == L"Include") {
      auto source = node.GetAttributeValue(L"source");
      if (!source || source->empty()) continue;
      auto count_text = node.GetAttributeValue(L"count");
      // Without a count attribute the document is built once; a count of 0 or less builds it not
      // at all.
      int count = count_text ? ParseInt(*count_text) : 1;
      if (count > kMaxIncludeCount) {
        UILOG("[WARN] %d - CDialogBuilder include [%s] count %d cut to %d.", platform::WideToAnsi(*source).c_str(), count,
              kMaxIncludeCount);
        count = kMaxIncludeCount;
      }
      std::wstring key = restype_ + L":" + std::wstring(*source);
      // For example, with 8 keys already on the stack, a further Include is skipped even if it
      // names a new document.
      if (std::find(t_building.begin(), t_building.end(), key) != t_building.end() ||
          static_cast<int>(t_building.size()) >= kMaxIncludeDepth) {
        UILOG("[WARN] %d - CDialogBuilder include [%s] skipped: it includes itself or nests too deep.",
              platform::WideToAnsi(*source).c_str());
        continue;
      }
      for (int i = 0; i < count; ++i) {
        // Each repetition gets its own builder, so this builder's markup and fields stay unchanged
        // while its nodes are still being walked.
        CDialogBuilder builder;
        CControlUI* included = builder.Create(*source, restype_, callback_, manager, parent);
        // An included control becomes this level's result only when nothing has been produced yet.
        if (included && !result) result = included;
      }
      continue;
    }
    // For example, element "Button" looks up "CButtonUI".
    std::wstring class_name = L"C" + std::wstring(element) + L"UI";
    CControlUI* control = CControlFactory::GetInstance().CreateControl(class_name);
    // The callback receives the bare element name, not the composed class name.
    if (!control && callback_) control = callback_->CreateCustomControl(element);
    if (!control) {
      UILOG("[WARN] %d - CDialogBuilder unknown element [%s] skipped.", platform::WideToAnsi(element).c_str());
      continue;
    }
    // Children are built and attached to the new control before it joins its own parent, so their
    // attributes are applied before the control's.
    if (node.HasChildren()) Parse(node.GetChild(), control, manager);
    if (parent) {
      auto* container = static_cast<IContainerUI*>(parent->GetInterface(L"IContainer"));
      // If the parent offers no container interface, the control is deleted and this whole level
      // stops with null, leaving its remaining siblings unparsed.
      if (!container) {
        delete control;
        return nullptr;
      }
      // A control the container refuses is deleted, and parsing goes on with the next sibling.
      if (!container->Add(control)) {
        delete control;
        continue;
      }
    }
    if (manager) {
      // The manager is attached only for attribute parsing, without calling Init, so registered
      // style names and default lists held by the manager can be resolved.
      control->SetManager(manager, control->GetParent(), false);
      if (const std::wstring* defaults = manager->GetDefaultAttributeList(element)) {
        // Defaults are applied before the element's own attributes, so the element's own values
        // override them.
        control->ApplyAttributeText(*defaults);
      }
      for (int i = 0; i < node.GetAttributeCount(); ++i) {
        control->ApplyAttribute(node.GetAttributeName(i), node.GetAttributeValue(i));
      }
      // The control is detached again and leaves Parse without a manager.
      control->SetManager(nullptr, control->GetParent(), false);
    }
    // With a parent, every later control stays in the parent's container; without one, only the
    // first survives.
    if (!result) {
      result = control;
    } else if (!parent) {
      // Only the first top-level control is handed out; the others would be lost.
      UILOG("[WARN] %d - CDialogBuilder second top-level control [%s] dropped.", platform::WideToAnsi(element).c_str());
      delete control;
    }
  }
  return result;
}

}  // namespace UiKit
