// The product a QIV binary serves, as read from its embedded product XML,
// and the reading itself: bytes in, ProductConfig out, nothing else touched
// (LoadLocalXml does the folders, registry and tracking around it).
// Values stay text; consumers convert numbers when they use them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/track_state.h"  // kDefaultServerHost

struct DependentItem {
  std::wstring ProductID;
  std::wstring ProductName;
  std::wstring ProductExe;
  std::wstring ProductArg;
  std::wstring ProductInstallArg;
  std::wstring ProductInsCmple;
  std::wstring Url_Down;
  std::wstring Url_Downx64;
  std::wstring ForceInstall = L"true";
  std::wstring md5;
  std::wstring history_md5_32;
  std::wstring md5_64;
  std::wstring history_md5_64;
  std::wstring filesize;
  std::wstring ForkInstall;
  // SHA-256 of the 32-bit and the 64-bit installer (64 hexadecimal digits);
  // a given one must match besides the MD5 digests.
  std::wstring sha256;
  std::wstring sha256_64;
};

struct DownloadUrlGroup {
  std::wstring OnlyUseLocalUrl;
  std::wstring Url;  // Url_Down or Url_Install
  std::wstring sha256;  // Downurl groups: SHA-256 of the package at Url
};

// Built-in values used when the product XML names none. The platform
// server's address, kDefaultServerHost, is the tracking collector's too.
extern const wchar_t kDefaultLicenseUrl[];
extern const wchar_t kDefaultLanguages[];

struct ProductConfig {
  std::wstring ProductSkin;
  std::wstring ProductBrand;
  std::wstring ProductName;
  std::wstring ProductExe;
  std::wstring ProductArg;
  std::wstring FoldBottom = L"1";
  std::wstring ServerHost = kDefaultServerHost;
  std::wstring ProductInstallArg;
  std::wstring ProductInsCmple;
  std::wstring ProductID;
  std::wstring AppID;
  std::wstring Channel;
  DownloadUrlGroup Downurl;
  DownloadUrlGroup Downurl_x64;
  std::wstring Dotnetminver;
  std::wstring Dotneturl;
  DownloadUrlGroup Installurl;
  std::wstring Url_License = kDefaultLicenseUrl;
  std::wstring Languages = kDefaultLanguages;
  std::wstring InstallTime;
  std::wstring AgreeUserLicense;
  std::wstring StartupProduct;
  std::wstring Url_Jump;
  std::vector<DependentItem> Dependent;
  // The maker's Ed25519 public keys (base64 of the 32 raw bytes), the texts
  // of TrustKeys/Key in order. With any TrustKeys element the runtime
  // configuration must carry a valid signature by one of them
  // (runtime_trust.h); an element whose keys are all unusable pins nothing
  // that could verify, so every answer is refused.
  bool pins_keys = false;
  std::vector<std::wstring> TrustKeys;
};

// A dependent's product number: its task identifier and the key of its bound
// record. Only a whole decimal number from 0 to 2,147,483,647 is one.
std::optional<int32_t> ProductNumber(std::wstring_view text);

// Every Dependent/item of the product XML in document order, kept or not.
struct VisitedDependent {
  enum class Fate {
    kKept,        // in ProductConfig::Dependent
    kIncomplete,  // no product number, or neither download address
    kBadNumber,   // its product number is not a product number (above)
  };
  std::wstring product_id;
  Fate fate = Fate::kKept;
};

// What becomes of a dependent item (of the product XML or a bind item).
VisitedDependent::Fate DependentFate(const DependentItem& item);

enum class ProductXmlError {
  kNone,
  kNotFound,   // no resource
  kEmpty,      // resource of size 0
  kNotXml,     // not well-formed
  kNoProduct,  // no top-level Product
};

struct ProductXml {
  ProductXmlError error = ProductXmlError::kNone;
  ProductConfig product;  // meaningful only without error
  std::vector<VisitedDependent> visited;
};

// Reads the product XML (UTF-8 bytes; nullopt: the resource is missing).
// Absent elements take the defaults of ProductConfig; Url_License and
// Languages take theirs also when present but empty; ServerHost gains a
// trailing "/". Downurl_x64 is read only when `read_x64_group` is set.
ProductXml ReadProductXml(std::optional<std::span<const uint8_t>> resource, bool read_x64_group);
