// ReadProductXml: the product XML read into ProductConfig and nothing else.
#include "app/product_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "report/track_state.h"

namespace {

// Wraps the string's bytes in a span for ReadProductXml; x64 defaults to true, so the 64-bit group
// is read unless a test passes false.
ProductXml Read(const std::string& xml, bool x64 = true) {
  return ReadProductXml(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()), x64);
}

// Every element lands in its own field: each gets a value of its own name,
// and each field is checked against the name it must come from.
TEST(ReadProductXml, EveryElementLandsInItsOwnField) {
  using Get = std::function<std::wstring(const ProductConfig&)>;
  // Pairs each product element name with a getter for the field it must fill. The ServerHost
  // getter drops the slash the reader appends, so v-ServerHost/ compares as v-ServerHost.
  const std::vector<std::pair<const char*, Get>> product = {
      {"ProductSkin", [](const ProductConfig& p) { return p.ProductSkin; }},
      {"ProductBrand", [](const ProductConfig& p) { return p.ProductBrand; }},
      {"ProductName", [](const ProductConfig& p) { return p.ProductName; }},
      {"ProductExe", [](const ProductConfig& p) { return p.ProductExe; }},
      {"ProductArg", [](const ProductConfig& p) { return p.ProductArg; }},
      {"FoldBottom", [](const ProductConfig& p) { return p.FoldBottom; }},
      {"ProductInstallArg", [](const ProductConfig& p) { return p.ProductInstallArg; }},
      {"ProductInsCmple", [](const ProductConfig& p) { return p.ProductInsCmple; }},
      {"ProductID", [](const ProductConfig& p) { return p.ProductID; }},
      {"AppID", [](const ProductConfig& p) { return p.AppID; }},
      {"Channel", [](const ProductConfig& p) { return p.Channel; }},
      {"InstallTime", [](const ProductConfig& p) { return p.InstallTime; }},
      {"Url_License", [](const ProductConfig& p) { return p.Url_License; }},
      {"Languages", [](const ProductConfig& p) { return p.Languages; }},
      {"Dotnetminver", [](const ProductConfig& p) { return p.Dotnetminver; }},
      {"Dotneturl", [](const ProductConfig& p) { return p.Dotneturl; }},
      {"AgreeUserLicense", [](const ProductConfig& p) { return p.AgreeUserLicense; }},
      {"StartupProduct", [](const ProductConfig& p) { return p.StartupProduct; }},
      {"Url_Jump", [](const ProductConfig& p) { return p.Url_Jump; }},
      {"ServerHost", [](const ProductConfig& p) { return p.ServerHost.substr(0, p.ServerHost.size() - 1); }},
  };
  using GetItem = std::function<std::wstring(const DependentItem&)>;
  // Does the same for the dependent item fields; ProductID is written separately below, so the
  // item has a number and is kept.
  const std::vector<std::pair<const char*, GetItem>> item = {
      {"ProductName", [](const DependentItem& d) { return d.ProductName; }},
      {"ProductExe", [](const DependentItem& d) { return d.ProductExe; }},
      {"Url_Down", [](const DependentItem& d) { return d.Url_Down; }},
      {"Url_Downx64", [](const DependentItem& d) { return d.Url_Downx64; }},
      {"ForceInstall", [](const DependentItem& d) { return d.ForceInstall; }},
      {"ProductArg", [](const DependentItem& d) { return d.ProductArg; }},
      {"ProductInstallArg", [](const DependentItem& d) { return d.ProductInstallArg; }},
      {"ProductInsCmple", [](const DependentItem& d) { return d.ProductInsCmple; }},
      {"ForkInstall", [](const DependentItem& d) { return d.ForkInstall; }},
      {"sha256", [](const DependentItem& d) { return d.sha256; }},
      {"sha256_64", [](const DependentItem& d) { return d.sha256_64; }},
  };
  std::string xml = "<Product>";
  // Each element's value is v- followed by its own name, so a value landing in the wrong field
  // shows up as a mismatch.
  for (const auto& [name, get] : product) xml += std::string("<") + name + ">v-" + name + "</" + name + ">";
  // The group values a1 to c3 are all distinct, so the concatenated checks reveal swapped or
  // missing fields. TrustKeys mixes Key with Other and includes a key padded with spaces.
  xml += "<Downurl><OnlyUseLocalUrl>a1</OnlyUseLocalUrl><Url_Down>a2</Url_Down><sha256>a3</sha256></Downurl>"
         "<Downurl_x64><OnlyUseLocalUrl>b1</OnlyUseLocalUrl><Url_Down>b2</Url_Down><sha256>b3</sha256></Downurl_x64>"
         "<Installurl><OnlyUseLocalUrl>c1</OnlyUseLocalUrl><Url_Install>c2</Url_Install><sha256>c3</sha256></Installurl>"
         "<TrustKeys><Key>k1</Key><Other>x</Other><Key> k2 </Key></TrustKeys>"
         "<Dependent><item><ProductID>42</ProductID>";
  for (const auto& [name, get] : item) xml += std::string("<") + name + ">d-" + name + "</" + name + ">";
  xml += "</item></Dependent></Product>";

  ProductXml r = Read(xml);
  ASSERT_EQ(r.error, ProductXmlError::kNone);
  for (const auto& [name, get] : product) {
    EXPECT_EQ(get(r.product), L"v-" + platform::Utf8ToWideString(name)) << name;
  }
  EXPECT_EQ(r.product.ServerHost, L"v-ServerHost/");
  EXPECT_EQ(r.product.Downurl.OnlyUseLocalUrl + r.product.Downurl.Url, L"a1a2");
  EXPECT_EQ(r.product.Downurl_x64.OnlyUseLocalUrl + r.product.Downurl_x64.Url, L"b1b2");
  EXPECT_EQ(r.product.Installurl.OnlyUseLocalUrl + r.product.Installurl.Url, L"c1c2");
  // Only Downurl and Downurl_x64 take their sha256; Installurl's c3 is not read, so the sum is
  // a3b3.
  EXPECT_EQ(r.product.Downurl.sha256 + r.product.Downurl_x64.sha256 + r.product.Installurl.sha256, L"a3b3");
  // Keys are kept untrimmed and the Other element is ignored; without any TrustKeys element,
  // pins_keys stays false.
  EXPECT_TRUE(r.product.pins_keys);
  EXPECT_EQ(r.product.TrustKeys, (std::vector<std::wstring>{L"k1", L" k2 "}));
  EXPECT_FALSE(Read("<Product><ProductID>1</ProductID></Product>").product.pins_keys);
  ASSERT_EQ(r.product.Dependent.size(), 1u);
  EXPECT_EQ(r.product.Dependent[0].ProductID, L"42");
  for (const auto& [name, get] : item) {
    EXPECT_EQ(get(r.product.Dependent[0]), L"d-" + platform::Utf8ToWideString(name)) << name;
  }
  // visited records each dependent item with its fate, which here is kept.
  ASSERT_EQ(r.visited.size(), 1u);
  EXPECT_EQ(r.visited[0].fate, VisitedDependent::Fate::kKept);
}

// The reading touches nothing outside its result: no tracking field, no
// base address, no bound record (the caller does all of that).
TEST(ReadProductXml, TouchesNothingElse) {
  // Resets first, so the emptiness checks below reflect only this read.
  TrackState::Get().ResetForTesting();
  ProductXml r = Read(
      "<Product><ProductID>9</ProductID><ServerHost>http://elsewhere</ServerHost><Channel>c</Channel>"
      "<Dependent><item><ProductID>5</ProductID><Url_Down>u</Url_Down></item></Dependent></Product>");
  ASSERT_EQ(r.error, ProductXmlError::kNone);
  EXPECT_EQ(r.product.ServerHost, L"http://elsewhere/");
  EXPECT_TRUE(TrackState::Get().Fields().empty());
  EXPECT_TRUE(TrackState::Get().BindRecords().empty());
  EXPECT_EQ(TrackState::Get().BaseAddress(), kDefaultServerHost);
}

}  // namespace
