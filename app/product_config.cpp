/*
 * Parses the embedded product XML into a ProductConfig, driven by tables. Each TextField row ties
 * an element name to a string member, each GroupField row ties one to a DownloadUrlGroup member,
 * and ReadFields copies the rows' values from the current element. ReadProductXml checks the bytes
 * stage by stage and makes Product the current element. It then steps into the groups, TrustKeys
 * and the Dependent items with WithFirstChild and ForEachChild, which return to the parent each
 * time, so later lookups still search Product's children. Each dependent is judged by
 * DependentFate and ProductNumber: every one is listed in visited, and kept ones also go into
 * Dependent.
 */
#include "app/product_config.h"

#include "app/env_probes.h"
#include "platform/text/text.h"
#include "support/markup_doc.h"

// These built-in values are the initializers of ProductConfig's Url_License and Languages.
const wchar_t kDefaultLicenseUrl[] = L"https://www.quorvane.invalid/license.html";
const wchar_t kDefaultLanguages[] =
    L"English,Deutsch,Fran\u00E7ais,Italiano,Portugu\u00EAs,Espa\u00F1ol,Dutch,P\u0443\u0441\u0441\u043A\u0438\u0439,"
    L"\u65E5\u672C\u8A9E,\u4E2D\u6587\u7E41\u9AD4,\u4E2D\u6587\u7B80\u4F53,\u064A\u0628\u0631\u0639,"
    L"\uD55C\uAD6D\uC5B4,Bahasa Indonesia,Svenska";

namespace {

using support::MarkupDoc;

// One text value: the first child of that name of the element being read.
// An absent element leaves the record's default (ProductConfig and
// DependentItem start with the defaults of the product file's table); so
// does an empty one where `default_when_empty` is set.
template <class Record>
struct TextField {
  const wchar_t* name;
  // A pointer to member, so one loop can write any string field through out->*member.
  std::wstring Record::*member;
  bool default_when_empty = false;
};

using P = ProductConfig;
// Each row is looked up on its own among Product's children, so the row order affects only the
// order of reading. Url_License and Languages are the two rows that keep their default when empty.
const TextField<P> kProductFields[] = {
    {L"ProductSkin", &P::ProductSkin}, {L"ProductBrand", &P::ProductBrand}, {L"ProductName", &P::ProductName},
    {L"ProductExe", &P::ProductExe}, {L"ProductArg", &P::ProductArg}, {L"FoldBottom", &P::FoldBottom},
    {L"ProductInstallArg", &P::ProductInstallArg}, {L"ProductInsCmple", &P::ProductInsCmple},
    {L"ServerHost", &P::ServerHost}, {L"ProductID", &P::ProductID}, {L"AppID", &P::AppID},
    {L"Channel", &P::Channel}, {L"InstallTime", &P::InstallTime}, {L"Url_License", &P::Url_License, true},
    {L"Languages", &P::Languages, true}, {L"Dotnetminver", &P::Dotnetminver}, {L"Dotneturl", &P::Dotneturl},
    {L"AgreeUserLicense", &P::AgreeUserLicense}, {L"StartupProduct", &P::StartupProduct},
    {L"Url_Jump", &P::Url_Jump},
};

using D = DependentItem;
// Members not named here (md5, filesize and the history and 64-bit MD5 digests) stay empty after
// reading.
const TextField<D> kDependentFields[] = {
    {L"ProductID", &D::ProductID}, {L"ProductName", &D::ProductName}, {L"ProductExe", &D::ProductExe},
    {L"Url_Down", &D::Url_Down}, {L"Url_Downx64", &D::Url_Downx64}, {L"ForceInstall", &D::ForceInstall},
    {L"ProductArg", &D::ProductArg}, {L"ProductInstallArg", &D::ProductInstallArg},
    {L"ProductInsCmple", &D::ProductInsCmple}, {L"ForkInstall", &D::ForkInstall},
    {L"sha256", &D::sha256}, {L"sha256_64", &D::sha256_64},
};

// A group element with two value children: OnlyUseLocalUrl and an address.
struct GroupField {
  const wchar_t* name;
  const wchar_t* url_name;
  DownloadUrlGroup ProductConfig::*member;
  bool only_x64;
};

// Both Downurl groups read their address from a "Url_Down" child; Downurl_x64 is read only when
// read_x64_group is set.
const GroupField kGroups[] = {
    {L"Downurl", L"Url_Down", &ProductConfig::Downurl, false},
    {L"Downurl_x64", L"Url_Down", &ProductConfig::Downurl_x64, true},
    {L"Installurl", L"Url_Install", &ProductConfig::Installurl, false},
};

template <class Record, size_t N>
void ReadFields(MarkupDoc& doc, const TextField<Record> (&fields)[N], Record* out) {
  for (const TextField<Record>& f : fields) {
    std::wstring value;
    // For example, an empty Url_License element keeps kDefaultLicenseUrl, while an empty
    // ProductName element sets ProductName to empty. A missing element keeps the default either
    // way.
    if (doc.ChildText(f.name, value) && !(value.empty() && f.default_when_empty)) out->*(f.member) = std::move(value);
  }
}

// Runs `read` with each child `name` of the current element as the current
// element, in document order; the current element is the same afterwards.
template <class Read>
void ForEachChild(MarkupDoc& doc, const wchar_t* name, Read read) {
  // Rewinding first makes the search start at the first child, whatever an earlier lookup left
  // behind.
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
  // The text is parsed as an unsigned 32-bit value and then limited to INT32_MAX: "2147483647"
  // passes, "2147483648" gives nullopt.
  if (!v || *v > static_cast<uint32_t>(INT32_MAX)) return std::nullopt;
  return static_cast<int32_t>(*v);
}

VisitedDependent::Fate DependentFate(const DependentItem& item) {
  // This is checked before the number, so an empty ProductID is kIncomplete, never kBadNumber.
  // Either download address is enough.
  if (item.ProductID.empty() || (item.Url_Down.empty() && item.Url_Downx64.empty())) {
    return VisitedDependent::Fate::kIncomplete;
  }
  if (!ProductNumber(item.ProductID)) return VisitedDependent::Fate::kBadNumber;
  return VisitedDependent::Fate::kKept;
}

ProductXml ReadProductXml(std::optional<std::span<const uint8_t>> resource, bool read_x64_group) {
  ProductXml r;
  // The failures are checked in a fixed order: missing resource, empty bytes, text that does not
  // parse, and no Product element.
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
  ReadFields(doc, kProductFields, &p);
  if (p.ServerHost.empty() || p.ServerHost.back() != L'/') p.ServerHost.push_back(L'/');
  for (const GroupField& g : kGroups) {
    if (g.only_x64 && !read_x64_group) continue;
    DownloadUrlGroup& out = p.*(g.member);
    WithFirstChild(doc, g.name, [&] {
      // When the group or one of its children is absent, that field stays empty.
      doc.ChildText(L"OnlyUseLocalUrl", out.OnlyUseLocalUrl);
      doc.ChildText(g.url_name, out.Url);
      // Only the Url_Down groups read sha256, so Installurl's sha256 stays empty.
      if (std::wstring_view(g.url_name) == L"Url_Down") doc.ChildText(L"sha256", out.sha256);
    });
  }
  // pins_keys is true whenever a TrustKeys element exists, even one with no Key children.
  p.pins_keys = WithFirstChild(doc, L"TrustKeys", [&] {
    ForEachChild(doc, L"Key", [&] { p.TrustKeys.push_back(doc.ElementText()); });
  });
  WithFirstChild(doc, L"Dependent", [&] {
    ForEachChild(doc, L"item", [&] {
      DependentItem item;
      ReadFields(doc, kDependentFields, &item);
      VisitedDependent::Fate fate = DependentFate(item);
      // Every item goes into visited with its fate, whether or not it is kept.
      r.visited.push_back({item.ProductID, fate});
      if (fate == VisitedDependent::Fate::kKept) p.Dependent.push_back(std::move(item));
    });
  });
  return r;
}
