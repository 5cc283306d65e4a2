// The skin package as the program carries it: the generator redraws the
// checked-in pictures byte for byte, the built program holds the package and
// the product picture, the framework's skin loader opens the package, and
// every picture skin.xml names decodes at the size the skin shows it at.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "tests/common/test_files.h"
#include "tests/common/test_run.h"
#include "app/lang_table.h"
#include "ui/select_skin.h"
#include "uikit/render.h"
#include "uikit/resource_manager.h"
#include "uikit/skin_markup.h"

namespace {

namespace fs = std::filesystem;
using qiv::test::ReadAll;

const fs::path kSkinDir = fs::path(QIV_SOURCE_DIR) / "ui" / "skin";

TEST(SkinPackage, GeneratorRedrawsTheCheckedInPicturesByteForByte) {
  qiv::test::ScratchDir first("skin-art"), second("skin-art");
  for (const auto* dir : {&first, &second}) {
    auto run = qiv::test::RunProgram({QIV_SKIN_ART, dir->path().string()});
    ASSERT_EQ(run.code, 0) << run.err;
  }
  std::set<std::string> drawn, checked_in;
  for (const auto& e : fs::directory_iterator(first.path())) drawn.insert(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(kSkinDir)) {
    if (e.path().extension() == ".png") checked_in.insert(e.path().filename().string());
  }
  EXPECT_EQ(drawn, checked_in) << "run scripts/regen-skin";
  for (const auto& name : drawn) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(qiv::test::SameFile(first / name, second / name)) << "two runs differ";
    EXPECT_TRUE(qiv::test::SameFile(first / name, kSkinDir / name)) << "checked-in picture is stale";
  }
}

// One picture a control of skin.xml shows, with the size it needs.
struct Use {
  std::string control;
  std::wstring image_text;
  int width, height;  // the control's size
};

void CollectUses(const UiKit::CSkinMarkupNode& node, std::vector<Use>* uses, std::vector<std::wstring>* combo_items) {
  for (auto child = node.GetChild(); child.IsValid(); child = child.GetSibling()) {
    if (child.GetName() == L"ListLabelElement") combo_items->emplace_back(*child.GetAttributeValue(L"text"));
    auto pos = child.GetAttributeValue(L"pos");
    int l = 0, t = 0, r = 0, b = 0;
    if (pos) std::swscanf(std::wstring(*pos).c_str(), L"%d,%d,%d,%d", &l, &t, &r, &b);
    int w = r - l, h = b - t;
    if (auto v = child.GetAttributeValue(L"width")) w = std::stoi(std::wstring(*v));
    if (auto v = child.GetAttributeValue(L"height")) h = std::stoi(std::wstring(*v));
    for (const wchar_t* key : {L"bkimage", L"foreimage", L"normalimage", L"hotimage", L"pushedimage",
                               L"disabledimage", L"selectedimage", L"selectedhotimage"}) {
      if (auto v = child.GetAttributeValue(key)) {
        uses->push_back({platform::WideToUtf8String(std::wstring(child.GetAttributeValue(L"name").value_or(L""))),
                         std::wstring(*v), w, h});
      }
    }
    CollectUses(child, uses, combo_items);
  }
}

TEST(SkinPackage, TheProgramCarriesItAndEveryPictureFitsItsControl) {
  // The built program is the resource module, as at start-up.
  UiKit::ResetResourceSettingsForTesting();
  UiKit::SetModuleInstance({QIV_PROGRAM, nullptr});
  SelectSkin();
  ASSERT_TRUE(UiKit::HasSkinZip());
  SelectSkin();  // a second call keeps the package that is set
  EXPECT_TRUE(UiKit::HasSkinZip());

  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(UiKit::ReadSkinDocument(L"skin.xml", &bytes, &error)) << error;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ReadAll(kSkinDir / "skin.xml"));

  UiKit::CSkinMarkup markup;
  ASSERT_TRUE(markup.LoadFromMem(bytes.data(), bytes.size())) << markup.GetLastErrorMessage();
  auto root = markup.GetRoot();
  ASSERT_EQ(root.GetName(), L"Window");
  EXPECT_EQ(root.GetAttributeValue(L"size").value_or(L""), L"640,440");
  std::vector<Use> uses;
  std::vector<std::wstring> combo_items;
  CollectUses(root, &uses, &combo_items);

  // The combo offers the fifteen language names in the table's order, so
  // that every item's text is a key of the code map.
  EXPECT_EQ(combo_items, LangTable::LanguageNames());

  std::set<std::wstring> names;
  for (const Use& use : uses) {
    SCOPED_TRACE(use.control + " " + platform::WideToUtf8String(use.image_text));
    UiKit::ImageSpec spec;
    UiKit::ParseImageSpec(use.image_text, {}, nullptr, &spec);
    auto image = UiKit::LoadSkinImage(spec.name, spec.restype, 0);
    ASSERT_TRUE(image) << "does not load or decode";
    if (spec.restype.empty()) names.insert(spec.name);
    if (!spec.dest.IsEmpty()) {  // drawn into a box of its own
      EXPECT_EQ(image->width, spec.dest.width());
      EXPECT_EQ(image->height, spec.dest.height());
    } else if (!spec.source.IsEmpty()) {  // a part of it fills the control
      EXPECT_EQ(spec.source.width(), use.width);
      EXPECT_EQ(spec.source.height(), use.height);
      EXPECT_GE(image->width, spec.source.right);
      EXPECT_GE(image->height, spec.source.bottom);
    } else if (spec.corner == UiKit::UiRect{}) {
      EXPECT_EQ(image->width, use.width);  // shown 1:1, never stretched
      EXPECT_EQ(image->height, use.height);
    } else {  // nine slices: the corners must fit
      EXPECT_GE(image->width, spec.corner.left + spec.corner.right);
      EXPECT_GE(image->height, spec.corner.top + spec.corner.bottom);
    }
  }
  EXPECT_EQ(names.size(), 35u);  // every named picture, each state its own file

  // The banner placeholder covers the banner; the product picture is its own resource.
  auto placeholder = UiKit::LoadSkinImage(L"ie_default.png", {}, 0);
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->width, 640);
  EXPECT_EQ(placeholder->height, 360);
  auto product = UiKit::LoadModuleResource(L"PNG", 136);
  ASSERT_TRUE(product);
  EXPECT_EQ(std::string(product->begin(), product->end()), ReadAll(kSkinDir / "product.png"));
  UiKit::ResetResourceSettingsForTesting();
}

TEST(SkinPackage, WithoutThePackageNothingIsSet) {
  UiKit::ResetResourceSettingsForTesting();
  UiKit::SetModuleInstance({QIV_SKIN_ART, nullptr});  // a program without resources
  SelectSkin();
  EXPECT_FALSE(UiKit::HasSkinZip());
  UiKit::ResetResourceSettingsForTesting();
}

}  // namespace
