/*
 * Turns the embedded product XML into the manager's start-up state. ReadProductXml parses the
 * resource bytes; LoadLocalXmlFrom then stores the product and analytics endpoints, points
 * tracking at ServerHost, picks the config folder with ChooseConfigFolder and derives the
 * run-configuration path from it. ChooseConfigFolder tries its candidates in order, and
 * ProbeFolder accepts one only after creating the folder and a probe file in it. The product must
 * be stored before the folder is chosen, because the brand and product id come from it. Last come
 * the dependent log, the force flags, the pinned-key summary, the channel record and the first
 * tracking strings.
 */
#include "app/load_local_xml.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "app/client_identity.h"
#include "app/env_probes.h"
#include "app/product_config.h"
#include "app/qiv_mgr.h"
#include "app/runtime_trust.h"
#include "platform/paths/paths.h"
#include "platform/resources/resources.h"
#include "platform/text/text.h"
#include "report/qiv_analytics.h"
#include "report/track_state.h"
#include "support/simple_log.h"

namespace {


// Creates the folder with its parents and proves it ours and writable by
// creating and deleting "qiv.tmp" in it. 0 on success, else the errno of
// the failure.
int ProbeFolder(const std::wstring& folder) {
  // An empty candidate means its base folder was unavailable. It is reported as ENOENT without
  // touching the file system.
  if (folder.empty()) return ENOENT;
  std::string path = platform::WideToUtf8String(folder);
  // When MakeFolders fails but errno is still 0, EACCES is returned, so the caller never mistakes
  // the failure for success.
  if (!platform::MakeFolders(path)) return errno ? errno : EACCES;
  if (!platform::IsOwnFolder(path)) return EPERM;
  // Every candidate ChooseConfigFolder forms ends in "/", so the probe name is simply appended.
  std::string probe = path + "qiv.tmp";
  ::unlink(probe.c_str());
  // O_EXCL makes the open fail rather than reuse or follow an entry that appears under the name
  // after the unlink.
  int fd = platform::OpenOwnFile(probe, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(probe.c_str());
  return 0;
}

// The failure lines of the reading, in the program's words.
const char* ErrorLine(ProductXmlError error) {
  switch (error) {
    case ProductXmlError::kNotFound: return "[ERROR] %d - LoadLocalXml, find failed!";
    case ProductXmlError::kEmpty: return "[ERROR] %d - LoadLocalXml, size error!";
    case ProductXmlError::kNotXml: return "[ERROR] %d - LoadLocalXml err 3";
    case ProductXmlError::kNoProduct: return "[ERROR] %d - LoadLocalXml, not find product.";
    case ProductXmlError::kNone: break;
  }
  // kNone has no line; LoadLocalXmlFrom asks for one only after a failure.
  return nullptr;
}

}  // namespace

std::wstring ChooseConfigFolder(const std::wstring& brand) {
  std::wstring b = brand.empty() ? L"Quorvane" : brand;
  std::wstring shared = platform::Utf8ToWideString(platform::SharedDocumentsFolder());
  // When there is no shared documents folder, the candidate is empty, ProbeFolder rejects it, and
  // the executable's folder is tried next.
  std::wstring candidate = shared.empty() ? std::wstring() : shared + b + L"/";
  int err = ProbeFolder(candidate);
  if (err == 0) return candidate;
  QLOG("[WARN] %d - get default folder=[%s] failed, err=[%d].", platform::WideToAnsi(candidate).c_str(), err);

  std::string exe = platform::OwnExecutablePath();
  std::wstring exe_folder;
  // For example, "/opt/q/setup" gives "/opt/q/". A path without "/" makes rfind return npos, npos
  // + 1 wraps to 0, and the result is empty.
  if (!exe.empty()) exe_folder = platform::Utf8ToWideString(exe.substr(0, exe.rfind('/') + 1));
  candidate = exe_folder.empty() ? std::wstring() : exe_folder + b + L"/";
  err = ProbeFolder(candidate);
  if (err == 0) return candidate;
  QLOG("[WARN] %d - get exe folder=[%s] failed, err=[%d].", platform::WideToAnsi(candidate).c_str(), err);

  candidate = platform::Utf8ToWideString(platform::TempFolder()) + b + L"/";
  err = ProbeFolder(candidate);
  // The temporary folder is returned even when its probe failed, so a path is always given back.
  if (err != 0) QLOG("[ERROR] %d - get temp folder=[%s] failed! err=[%d].", platform::WideToAnsi(candidate).c_str(), err);
  return candidate;
}

bool LoadLocalXml(QivMgr& mgr) {
  QLOG("[INFO] %d - LoadLocalXml");
  return LoadLocalXmlFrom(mgr, platform::FindResource("XML", 106));
}

bool LoadLocalXmlFrom(QivMgr& mgr, std::optional<std::span<const uint8_t>> resource) {
  ProductXml xml = ReadProductXml(resource, Is64BitWindows());
  if (xml.error != ProductXmlError::kNone) {
    QLOG(ErrorLine(xml.error));
    return false;
  }
  mgr.product = std::move(xml.product);
  // Where the track id is asked: the product XML may name the service.
  mgr.endpoints = AnalyticsEndpointsFromProductXml(*resource);
  const ProductConfig& p = mgr.product;
  TrackState::Get().SetBaseAddress(p.ServerHost);

  mgr.config_folder = ChooseConfigFolder(p.ProductBrand);
  QLOG("[INFO] %d - config folder=[%s].", platform::WideToAnsi(mgr.config_folder).c_str());
  if (!platform::MakeFolders(platform::WideToUtf8String(mgr.config_folder))) {
    QLOG("[ERROR] %d - create folder=[%s] failed!", platform::WideToAnsi(mgr.config_folder).c_str());
  }
  // For example, folder "/srv/Quorvane/" and ProductID "12" give
  // "/srv/Quorvane/QIV_DOWNTASK_12.xml".
  mgr.run_config_path = mgr.config_folder + L"QIV_DOWNTASK_" + p.ProductID + L".xml";

  for (const VisitedDependent& item : xml.visited) {
    QLOG("[INFO] %d - LoadLocalXml, dependent.item pid=[%s].", platform::WideToAnsi(item.product_id).c_str());
    // Only kBadNumber items get a warning; incomplete items are logged by their id alone.
    if (item.fate == VisitedDependent::Fate::kBadNumber) {
      QLOG("[WARN] %d - LoadLocalXml, dependent.item pid=[%s] is no product number, dropped.",
           platform::WideToAnsi(item.product_id).c_str());
    }
  }
  for (const DependentItem& item : p.Dependent) {
    // Every item in p.Dependent was kept by DependentFate, which requires ProductNumber to
    // succeed, so the dereference always has a value. Only the exact text "true" counts as forced.
    TrackSetBindForce(*ProductNumber(item.ProductID), item.ForceInstall == L"true");
  }
  if (p.pins_keys) {
    std::vector<support::PublicKey> keys = PinnedKeys(p);
    std::string ids;
    for (const support::PublicKey& k : keys) ids += (ids.empty() ? "" : ",") + k.Id();
    QLOG("[INFO] %d - LoadLocalXml, runtime configuration must be signed, keys=[%s].", ids.c_str());
    // The difference counts TrustKeys texts that PinnedKeys returned no key for. For example, 3
    // texts and 2 keys log "1 of the pinned keys".
    if (keys.size() != p.TrustKeys.size()) {
      QLOG("[WARN] %d - LoadLocalXml, %u of the pinned keys are no Ed25519 public key, ignored.",
           static_cast<unsigned>(p.TrustKeys.size() - keys.size()));
    }
  }

  RecordChannel(p.AppID, p.Channel, p.ProductID);
  TrackSetString(L"product_id", p.ProductID);
  std::wstring client_sign = GetClientSign(p.ProductBrand);
  QLOG("[INFO] %d - client sign=[%s].", platform::WideToAnsi(client_sign).c_str());
  TrackSetString(L"client_sign", client_sign);
  TrackSetString(L"channel", p.Channel);
  TrackSetString(L"defchannel", ReadDefaultChannel());
  return true;
}
