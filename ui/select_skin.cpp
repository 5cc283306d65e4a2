#include "ui/select_skin.h"

#include <cstdint>
#include <vector>

#include "uikit/resource_manager.h"

void SelectSkin() {
  if (UiKit::HasSkinZip()) return;
  auto bytes = UiKit::LoadModuleResource(L"ZIPRES", 133);
  if (!bytes || bytes->empty()) return;
  // The zip reads from these bytes for the rest of the process.
  static const std::vector<uint8_t>* const kPackage = new std::vector<uint8_t>(std::move(*bytes));
  UiKit::SetSkinZipMemory(kPackage->data(), kPackage->size());
  UiKit::SkinResourceIndex::Get().LoadIndex(L"skin.xml");
}
