/*
 * Builds the runtime-configuration request, reads the XML answer, and applies it to the manager.
 * LoadServerXml empties mgr.server and fetches the answer. It goes through TrustedAnswer, which
 * checks a signature, when the product pins keys. It then hands the text to the pure
 * ReadServerXml, merges the kept bind items into the product's dependents and fills the tracking
 * records. Name-to-member tables let each element be read in one loop. ReadServerXml's `visited`
 * and `bind_items` must stay in step, because LoadServerXml walks both with a single counter.
 */
#include "app/server_config.h"

#include <chrono>
#include <thread>

#include "app/client_identity.h"
#include "app/qiv_mgr.h"
#include "app/runtime_trust.h"
#include "support/curl_request.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "report/qiv_analytics.h"
#include "report/track_state.h"
#include "support/markup_doc.h"
#include "support/simple_log.h"

namespace {

using support::MarkupDoc;

struct Field {
  const wchar_t* name;
  std::wstring ServerConfig::*member;
};

using S = ServerConfig;
// Each row names the child element whose text ChildText puts into that ServerConfig member.
// ReadServerXml looks them up in this order.
const Field kRuntimeFields[] = {
    {L"name", &S::name}, {L"process_name", &S::process_name}, {L"version", &S::version},
    {L"install_url", &S::install_url}, {L"download_url", &S::download_url},
    {L"download_url_x64", &S::download_url_x64}, {L"download_url_with_framework", &S::download_url_with_framework},
    {L"download_url_net", &S::download_url_net}, {L"download_url_net_with_framework", &S::download_url_net_with_framework},
    {L"banner_url", &S::banner_url}, {L"oiap_url", &S::oiap_url}, {L"md5", &S::md5},
    {L"history_md5_32", &S::history_md5_32}, {L"md5_64", &S::md5_64}, {L"history_md5_64", &S::history_md5_64},
    {L"filesize", &S::filesize}, {L"netfx_minver", &S::netfx_minver}, {L"netfxlite_url", &S::netfxlite_url},
    {L"languages", &S::languages}, {L"Url_Jump", &S::Url_Jump}, {L"sha256", &S::sha256},
    {L"sha256_64", &S::sha256_64},
};

struct ItemField {
  const wchar_t* name;
  std::wstring DependentItem::*member;
};

using D = DependentItem;
// Same scheme for each bind item. DependentFate then judges the filled item to decide whether it
// is kept.
const ItemField kBindFields[] = {
    {L"ProductID", &D::ProductID}, {L"ProductName", &D::ProductName}, {L"ProductExe", &D::ProductExe},
    {L"Url_Down", &D::Url_Down}, {L"Url_Downx64", &D::Url_Downx64}, {L"md5", &D::md5},
    {L"history_md5_32", &D::history_md5_32}, {L"md5_64", &D::md5_64}, {L"history_md5_64", &D::history_md5_64},
    {L"filesize", &D::filesize}, {L"ForceInstall", &D::ForceInstall}, {L"ProductArg", &D::ProductArg},
    {L"ProductInstallArg", &D::ProductInstallArg}, {L"ProductInsCmple", &D::ProductInsCmple},
    {L"ForkInstall", &D::ForkInstall}, {L"sha256", &D::sha256}, {L"sha256_64", &D::sha256_64},
};


}  // namespace

ServerXml ReadServerXml(std::wstring_view text) {
  ServerXml r;
  MarkupDoc doc;
  // A failed parse returns the default shape with an empty config, so LoadServerXml changes
  // nothing beyond its reset.
  if (!doc.ParseText(text)) return r;  // kNotXml
  r.shape = ServerXml::Shape::kNoRuntime;
  if (!doc.NextElement(L"qvrp")) return r;
  doc.RewindChildren();
  if (!doc.NextChild(L"downloader") || !doc.Descend()) return r;
  // `runtime`, then `bind` among the children after it (from the first
  // child when there is no runtime).
  doc.RewindChildren();
  if (doc.NextChild(L"runtime")) {
    r.shape = ServerXml::Shape::kRuntime;
    doc.Descend();
    for (const Field& f : kRuntimeFields) doc.ChildText(f.name, r.config.*(f.member));
    doc.Ascend();
  } else {
    doc.RewindChildren();
  }
  if (doc.NextChild(L"bind") && doc.Descend()) {
    doc.RewindChildren();
    while (doc.NextChild(L"item")) {
      doc.Descend();
      DependentItem item;
      for (const ItemField& f : kBindFields) doc.ChildText(f.name, item.*(f.member));
      doc.Ascend();
      // Every item goes into `visited` with its fate, but only kept items enter bind_items. The
      // kKept entries of `visited` therefore match bind_items one to one, in order.
      VisitedDependent::Fate fate = DependentFate(item);
      r.visited.push_back({item.ProductID, fate});
      if (fate == VisitedDependent::Fate::kKept) r.bind_items.push_back(std::move(item));
    }
  }
  return r;
}

std::wstring ServerXmlUrl(const ProductConfig& product, const std::wstring& client_sign,
                          const std::wstring& qiv_version) {
  if (!product.AppID.empty() && !product.Channel.empty()) {
    const std::wstring& down = product.Downurl.Url;
    size_t slash = down.rfind(L'/');
    std::wstring folder = slash == std::wstring::npos ? std::wstring() : down.substr(0, slash);
    return folder + L"/xml/" + product.AppID + L"_" + product.Channel + L".xml";
  }
  // No "/" is put between ServerHost and "rest", and no value is escaped; the texts go in as they
  // are.
  return product.ServerHost + L"rest/v2/downloader/runtime/?client_sign=" + client_sign + L"&product_id=" +
         product.ProductID + L"&qiv=" + qiv_version;
}

std::wstring WithTimeParameter(const std::wstring& url, int64_t now) {
  return url + (url.find(L'?') == std::wstring::npos ? L"?" : L"&") + L"_t=" + std::to_wstring(now);
}

std::wstring JoinServerDigests(const std::wstring& md5, const std::wstring& history_32,
                               const std::wstring& history_64, const std::wstring& md5_64) {
  std::wstring out;
  // Example: md5 "a", history_32 empty, history_64 "c", md5_64 "d" give "a,c,d". All four empty
  // give an empty text.
  for (const std::wstring* d : {&md5, &history_32, &history_64, &md5_64}) {
    if (d->empty()) continue;
    if (!out.empty()) out += L",";
    out += *d;
  }
  return out;
}

void MergeBindItems(std::vector<DependentItem>& dependents, const std::vector<DependentItem>& bind_items) {
  for (const DependentItem& item : bind_items) {
    // Removing every earlier entry with this ProductID before appending keeps one entry per ID.
    // When two bind items share an ID, the later one wins.
    std::erase_if(dependents, [&](const DependentItem& d) { return d.ProductID == item.ProductID; });
    dependents.push_back(item);
  }
}

namespace {

// The answer as CurlRequest gives it: every CR LF removed.
std::string WithoutCrLf(const std::string& body) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    // Only a CR directly followed by LF is dropped; a lone CR stays. Example: "a\r\nb\rc" becomes
    // "a\nb\rc".
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    out.push_back(body[i]);
  }
  return out;
}

// The answer of a product that pins keys: its exact bytes are checked
// against the signature beside it. A refused answer is no answer (empty).
std::string TrustedAnswer(QivMgr& mgr, const std::wstring& url) {
  // The signature is checked over the body as fetched. WithoutCrLf runs only after acceptance, so
  // the returned text matches the form CurlRequest gives the unsigned path.
  CurlAnswer answer = CurlGetExact(url, true, mgr.server_limits);
  // No answer, or an error page: nothing to check, and nothing is used.
  if (answer.body.empty() || answer.status < 200 || answer.status >= 300) return std::string();
  const std::wstring sig_url = RuntimeSignatureUrl(url);
  CurlAnswer sig = CurlGetExact(sig_url, true, mgr.server_limits);
  std::optional<std::string> sig_file;
  // A non-2xx signature response leaves sig_file as nullopt, so the check sees no signature rather
  // than an error page's bytes.
  if (sig.status >= 200 && sig.status < 300) sig_file = sig.body;
  const std::wstring& product = mgr.product.ProductID;
  support::RuntimeCheck check = support::CheckRuntimeSignature(
      sig_file, answer.body, PinnedKeys(mgr.product), platform::WideToUtf8String(product), platform::Now(),
      NewestAcceptedIssue(product));
  const char* verdict = support::RuntimeVerdictText(check.verdict);
  TrackAddPair(L"runtimesig", platform::Utf8ToWideString(verdict), true);
  if (check.verdict != support::RuntimeVerdict::kAccepted) {
    QLOG("[ERROR] %d - LoadServerXml, runtime configuration refused: signature %s (status=[%ld], key=[%s], "
         "issued=[%lld], expires=[%lld]), url=[%s].",
         verdict, sig.status, check.fields.key_id.c_str(), static_cast<long long>(check.fields.issued),
         static_cast<long long>(check.fields.expires), platform::WideToAnsi(sig_url).c_str());
    return std::string();
  }
  QLOG("[INFO] %d - LoadServerXml, signature accepted, key=[%s], issued=[%lld], expires=[%lld].",
       check.fields.key_id.c_str(), static_cast<long long>(check.fields.issued),
       static_cast<long long>(check.fields.expires));
  // Recording comes only after acceptance. If it fails, the failure is just logged and the answer
  // is still used.
  if (!RecordAcceptedIssue(product, check.fields.issued)) {
    QLOG("[WARN] %d - LoadServerXml, the issue time could not be recorded: %s.", platform::RegLastErrorText().c_str());
  }
  return WithoutCrLf(answer.body);
}

}  // namespace

bool LoadServerXml(QivMgr& mgr) {
  // Emptied first, so a failed fetch leaves no values from an earlier call.
  mgr.server = ServerConfig();
  const std::wstring url =
      ServerXmlUrl(mgr.product, GetClientSign(mgr.product.ProductBrand), OwnVersionText());
  QLOG("[INFO] %d - LoadServerXml, url=[%s].", platform::WideToAnsi(url).c_str());
  std::string answer = mgr.product.pins_keys ? TrustedAnswer(mgr, url)
                                             : CurlRequest(url, false, {}, true, false, mgr.server_limits);
  ServerXml xml = ReadServerXml(platform::Utf8ToWideString(answer));
  // An empty answer (no response, an error status or a refused signature) is kNotXml as well, but
  // is not logged here.
  if (xml.shape == ServerXml::Shape::kNotXml && !answer.empty()) {
    QLOG("[WARN] %d - LoadServerXml, the answer is not well-formed XML (%u bytes), not used.",
         static_cast<unsigned>(answer.size()));
  }
  if (xml.shape == ServerXml::Shape::kRuntime) {
    QLOG("[INFO] %d - LoadServerXml downloader.runtime.");
    mgr.server = xml.config;
  }
  // The banner's time parameter only with the server's runtime answer:
  // without one the banner stays empty and counts as failed at once (a bare
  // "?_t=..." would be opened and never load).
  if (xml.shape == ServerXml::Shape::kRuntime) {
    mgr.server.banner_url = WithTimeParameter(mgr.server.banner_url, platform::Now());
  }

  // This runs for a kNoRuntime answer too, so its bind items are merged even though the call
  // returns false.
  MergeBindItems(mgr.product.Dependent, xml.bind_items);
  {
    size_t kept = 0;
    for (const VisitedDependent& v : xml.visited) {
      if (v.fate == VisitedDependent::Fate::kKept) {
        // `kept` counts the kKept entries seen so far, and so indexes bind_items in step with
        // `visited`.
        const DependentItem& item = xml.bind_items[kept++];
        // Dereferenced unchecked: an item is kept only when it has a product number.
        int32_t number = *ProductNumber(item.ProductID);
        TrackSetBindForce(number, item.ForceInstall == L"true");
        TrackState& track = TrackState::Get();
        std::lock_guard<std::mutex> lock(track.bind_lock());
        track.BindRecordLocked(number).server_xml_md5 =
            JoinServerDigests(item.md5, item.history_md5_32, item.history_md5_64, item.md5_64);
      }
      QLOG("[INFO] %d - LoadServerXml bind.item pid=[%s].", platform::WideToAnsi(v.product_id).c_str());
      if (v.fate == VisitedDependent::Fate::kBadNumber) {
        QLOG("[WARN] %d - LoadServerXml bind.item pid=[%s] is no product number, dropped.", platform::WideToAnsi(v.product_id).c_str());
      }
    }
  }

  const ServerConfig& s = mgr.server;
  TrackSetString(L"serverxmlmd5", JoinServerDigests(s.md5, s.history_md5_32, s.history_md5_64, s.md5_64));
  TrackSetString(L"xmlprodcutver", s.version);
  // The track id is fetched on every call, whether or not the answer was usable.
  TrackState::Get().track_id.Set(FetchTrackId(mgr.product.ProductID, mgr.endpoints));
  return xml.shape == ServerXml::Shape::kRuntime;
}
