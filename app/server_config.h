// The runtime configuration the maker's servers hand out at run time: newer
// download addresses with their MD5 digests and sizes, a banner page, newer
// web pages, the .NET requirement, the language list, and "bind" items that
// replace or join the product's dependents. Nothing of it is stored between
// runs.
//
// Request, one of two forms:
//   AppID and Channel both set: the product's Downurl/Url_Down cut before its
//     last "/" (dropped whole without one), "/xml/", AppID, "_", Channel,
//     ".xml": a static file beside the package on the download server;
//   otherwise: ServerHost, "rest/v2/downloader/runtime/?client_sign=", the
//     client identity, "&product_id=", ProductID, "&qiv=", the program's
//     version ("%d.%d.%d").
// The answer is UTF-8 XML:
//   <qvrp><downloader><runtime>fields</runtime><bind><item>...</item></bind></downloader></qvrp>
// where `bind` counts only after `runtime`.
//
// The reading (ReadServerXml) is pure; LoadServerXml does the request and
// the effects: the dependents of the product, the tracking fields
// "serverxmlmd5" and "xmlprodcutver", the bound products' records, and the
// track id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/product_config.h"

struct ServerConfig {
  std::wstring version;
  std::wstring install_url;
  std::wstring download_url;
  std::wstring download_url_x64;
  std::wstring banner_url;
  std::wstring oiap_url;
  std::wstring md5;
  std::wstring history_md5_32;
  std::wstring md5_64;
  std::wstring history_md5_64;
  std::wstring filesize;
  std::wstring netfx_minver;
  std::wstring netfxlite_url;
  std::wstring languages;
  std::wstring Url_Jump;
  // Read and kept, used by nothing.
  std::wstring name;
  std::wstring process_name;
  std::wstring download_url_with_framework;
  std::wstring download_url_net;
  std::wstring download_url_net_with_framework;
};

// What one answer held.
struct ServerXml {
  enum class Shape {
    kNotXml,        // empty, truncated or otherwise not well-formed: nothing of it is used
    kNoRuntime,     // well-formed, but no qvrp/downloader/runtime
    kRuntime,       // the runtime element was there
  };
  Shape shape = Shape::kNotXml;
  ServerConfig config;                     // the runtime fields (empty without one)
  std::vector<DependentItem> bind_items;   // the bind items that stay, in order
  std::vector<VisitedDependent> visited;   // every bind item, kept or not
};

// Reads an answer. A text that is not well-formed XML is not half-trusted:
// nothing of it is read. Bind items are read from the `bind` element after
// `runtime` (from the first child when there is no runtime); an item stays
// when it has a product number and at least one download address, as in
// the product XML.
ServerXml ReadServerXml(std::wstring_view text);

// The request address (see above).
std::wstring ServerXmlUrl(const ProductConfig& product, const std::wstring& client_sign,
                          const std::wstring& qiv_version);

// `url` with "?" (no "?" in it yet) or "&", "_t=" and `now` appended; also
// to an empty address.
std::wstring WithTimeParameter(const std::wstring& url, int64_t now);

// The non-empty digests of md5, history_md5_32, history_md5_64 and md5_64,
// in that order, joined with ",".
std::wstring JoinServerDigests(const std::wstring& md5, const std::wstring& history_32,
                               const std::wstring& history_64, const std::wstring& md5_64);

// Each bind item replaces the dependent with the same ProductID (exact text)
// or joins the list; either way it goes to the end.
void MergeBindItems(std::vector<DependentItem>& dependents, const std::vector<DependentItem>& bind_items);

class QivMgr;

// Fetches and reads the runtime configuration into the manager's
// ServerConfig (emptied first) and applies it: bind items into the
// product's dependents with their tracking records, "serverxmlmd5" and
// "xmlprodcutver", the time parameter of the banner address, and the track
// id (FetchTrackId). True when the answer held a runtime element; false
// when nothing usable came back (no answer, an error status, an empty,
// truncated or otherwise unusable text), so that the caller may ask once
// more. Logs "[INFO] %d - LoadServerXml, url=[%s].", and per bind item
// "[INFO] %d - LoadServerXml bind.item pid=[%s].".
bool LoadServerXml(QivMgr& mgr);
