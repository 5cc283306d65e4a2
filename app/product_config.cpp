#include "app/product_config.h"

#include "app/env_probes.h"
#include "platform/text/text.h"
#include "support/markup_doc.h"

const wchar_t kDefaultLicenseUrl[] = L"https://www.quorvane.invalid/license.html";
const wchar_t kDefaultLanguages[] =
    L"English,Deutsch,Fran\u00E7ais,Italiano,Portugu\u00EAs,Espa\u00F1ol,Dutch,P\u0443\u0441\u0441\u043A\u0438\u0439,"
    L"\u65E5\u672C\u8A9E,\u4E2D\u6587\u7E41\u9AD4,\u4E2D\u6587\u7B80\u4F53,\u064A\u0628\u0631\u0639,"
    L"\uD55C\uAD6D\uC5B4,Bahasa Indonesia,Svenska";

namespace {

using support::MarkupDoc;

// One text value: the first child of that name of the element being read.
template <class Record>
struct TextField {
  const wchar_t* name;
  std::wstring Record::*member;
  const wchar_t* fallback;  // for an absent element
  bool fallback_when_empty = false;
};

const TextField<ProductConfig> kProductFields[] = {
    {L"ProductSkin", &ProductConfig::ProductSkin, L""},
    {L"ProductBrand", &ProductConfig::ProductBrand, L""},
    {L"ProductName", &ProductConfig::ProductName, L""},
    {L"ProductExe", &ProductConfig::ProductExe, L""},
    {L"ProductArg", &ProductConfig::ProductArg, L""},
    {L"FoldBottom", &ProductConfig::FoldBottom, L"1"},
    {L"ProductInstallArg", &ProductConfig::ProductInstallArg, L""},
    {L"ProductInsCmple", &ProductConfig::ProductInsCmple, L""},
    {L"ServerHost", &ProductConfig::ServerHost, kDefaultServerHost},
    {L"ProductID", &ProductConfig::ProductID, L""},
    {L"AppID", &ProductConfig::AppID, L""},
    {L"Channel", &ProductConfig::Channel, L""},
    {L"InstallTime", &ProductConfig::InstallTime, L""},
    {L"Url_License", &ProductConfig::Url_License, kDefaultLicenseUrl, true},
    {L"Languages", &ProductConfig::Languages, kDefaultLanguages, true},
    {L"Dotnetminver", &ProductConfig::Dotnetminver, L""},
    {L"Dotneturl", &ProductConfig::Dotneturl, L""},
    {L"AgreeUserLicense", &ProductConfig::AgreeUserLicense, L""},
    {L"StartupProduct", &ProductConfig::StartupProduct, L""},
    {L"Url_Jump", &ProductConfig::Url_Jump, L""},
};

const TextField<DependentItem> kDependentFields[] = {
    {L"ProductID", &DependentItem::ProductID, L""},
    {L"ProductName", &DependentItem::ProductName, L""},
    {L"ProductExe", &DependentItem::ProductExe, L""},
    {L"Url_Down", &DependentItem::Url_Down, L""},
    {L"Url_Downx64", &DependentItem::Url_Downx64, L""},
    {L"ForceInstall", &DependentItem::ForceInstall, L"true"},
    {L"ProductArg", &DependentItem::ProductArg, L""},
    {L"ProductInstallArg", &DependentItem::ProductInstallArg, L""},
    {L"ProductInsCmple", &DependentItem::ProductInsCmple, L""},
    {L"ForkInstall", &DependentItem::ForkInstall, L""},
};

// A group element with two value children: OnlyUseLocalUrl and an address.
struct GroupField {
  const wchar_t* name;
  const wchar_t* url_name;
  DownloadUrlGroup ProductConfig::*member;
  bool only_x64;
};

const GroupField kGroups[] = {
    {L"Downurl", L"Url_Down", &ProductConfig::Downurl, false},
    {L"Downurl_x64", L"Url_Down", &ProductConfig::Downurl_x64, true},
    {L"Installurl", L"Url_Install", &ProductConfig::Installurl, false},
};

template <class Record>
void ReadFields(MarkupDoc& doc, const TextField<Record>* begin, const TextField<Record>* end, Record* out) {
  for (const TextField<Record>* f = begin; f != end; ++f) {
    std::wstring value;
    if (!doc.ChildText(f->name, value) || (value.empty() && f->fallback_when_empty)) value = f->fallback;
    out->*(f->member) = std::move(value);
  }
}

// Runs `read` with each child `name` of the current element as the current
// element, in document order; the current element is the same afterwards.
template <class Read>
void ForEachChild(MarkupDoc& doc, const wchar_t* name, Read read) {
  doc.RewindChildren();
  while (doc.NextChild(name)) {
    doc.Descend();
    read();
    doc.Ascend();
  }
}

// The same for the first child `name` only; false when there is none.
template <class Read>
bool WithFirstChild(MarkupDoc& doc, const wchar_t* name, Read read) {
  doc.RewindChildren();
  if (!doc.NextChild(name)) return false;
  doc.Descend();
  read();
  doc.Ascend();
  return true;
}

}  // namespace

std::optional<int32_t> ProductNumber(std::wstring_view text) {
  std::optional<uint32_t> v = env_probes::ParseDecimal(text);
  if (!v || *v > static_cast<uint32_t>(INT32_MAX)) return std::nullopt;
  return static_cast<int32_t>(*v);
}

ProductXml ReadProductXml(std::optional<std::span<const uint8_t>> resource, bool read_x64_group) {
  ProductXml r;
  if (!resource) {
    r.error = ProductXmlError::kNotFound;
    return r;
  }
  if (resource->empty()) {
    r.error = ProductXmlError::kEmpty;
    return r;
  }
  MarkupDoc doc;
  if (!doc.ParseText(platform::Utf8ToWideString(
          std::string_view(reinterpret_cast<const char*>(resource->data()), resource->size())))) {
    r.error = ProductXmlError::kNotXml;
    return r;
  }
  // The document's top-level Product becomes the current element.
  if (!doc.NextElement(L"Product")) {
    r.error = ProductXmlError::kNoProduct;
    return r;
  }

  ProductConfig& p = r.product;
  ReadFields(doc, std::begin(kProductFields), std::end(kProductFields), &p);
  if (p.ServerHost.empty() || p.ServerHost.back() != L'/') p.ServerHost.push_back(L'/');
  for (const GroupField& g : kGroups) {
    if (g.only_x64 && !read_x64_group) continue;
    DownloadUrlGroup& out = p.*(g.member);
    WithFirstChild(doc, g.name, [&] {
      doc.ChildText(L"OnlyUseLocalUrl", out.OnlyUseLocalUrl);
      doc.ChildText(g.url_name, out.Url);
    });
  }
  WithFirstChild(doc, L"Dependent", [&] {
    ForEachChild(doc, L"item", [&] {
      DependentItem item;
      ReadFields(doc, std::begin(kDependentFields), std::end(kDependentFields), &item);
      VisitedDependent::Fate fate = VisitedDependent::Fate::kKept;
      if (item.ProductID.empty() || (item.Url_Down.empty() && item.Url_Downx64.empty())) {
        fate = VisitedDependent::Fate::kIncomplete;
      } else if (!ProductNumber(item.ProductID)) {
        fate = VisitedDependent::Fate::kBadNumber;
      }
      r.visited.push_back({item.ProductID, fate});
      if (fate == VisitedDependent::Fate::kKept) p.Dependent.push_back(std::move(item));
    });
  });
  return r;
}
