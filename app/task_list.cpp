/*
 * Pure steps that decide the setup's task list. They pick the package bitness, the startup product
 * number and the main package's address and digests. They also find a download folder when the
 * config folder's drive lacks room, join a dependent's digests, bound the install time and turn
 * the list into tracking fields. Free space and the root-only test come in as functions, so
 * ChooseDownloadFolder asks nothing of the system itself. TrackFieldsOf walks the list once and
 * appends fields in list order: keys of several matching entries repeat, and the run totals come
 * last.
 */
#include "app/task_list.h"

#include <algorithm>

#include "app/env_probes.h"
#include "platform/text/text.h"
#include "support/simple_log.h"

// A forced dependent settles only when installed. An unforced one also settles when its download
// or install failed. A failed product or .NET entry never settles.
bool DownloadTaskEntry::Settled() const {
  if (install_state == InstallState::kDone) return true;
  return kind == TaskKind::kDependent && !forced &&
         (down_state == DownState::kFailed || install_state == InstallState::kFailed);
}

// One dependent without a 64-bit address sends the whole run to 32-bit. With no dependents the
// loop passes and only the two 64-bit addresses decide.
bool Use64BitPackages(bool is64_system, const ProductConfig& product, const ServerConfig& server) {
  if (!is64_system) return false;
  for (const DependentItem& item : product.Dependent) {
    if (item.Url_Downx64.empty()) return false;
  }
  return !product.Downurl_x64.Url.empty() || !server.download_url_x64.empty();
}

// When the leading number is 0, the caller's StartupProduct text is overwritten with ProductID and
// parsed again. If that also gives 0, 0 is returned.
int32_t StartupProductNumber(ProductConfig& product) {
  int32_t number = static_cast<int32_t>(env_probes::LeadingNumber(product.StartupProduct));
  if (number == 0) {
    product.StartupProduct = product.ProductID;
    number = static_cast<int32_t>(env_probes::LeadingNumber(product.StartupProduct));
  }
  return number;
}

// Starts from the server's fields for the bitness. The product's own address replaces them when
// the server has none or OnlyUseLocalUrl is exactly "1"; then both MD5 fields are cleared.
MainPackage ChooseMainPackage(const ProductConfig& product, const ServerConfig& server, bool use64) {
  MainPackage p;
  const DownloadUrlGroup& local = use64 ? product.Downurl_x64 : product.Downurl;
  p.url = use64 ? server.download_url_x64 : server.download_url;
  p.md5 = use64 ? server.md5_64 : server.md5;
  p.history_md5 = use64 ? server.history_md5_64 : server.history_md5_32;
  p.sha256 = use64 ? server.sha256_64 : server.sha256;
  if (p.url.empty() || local.OnlyUseLocalUrl == L"1") {
    p.url = local.Url;
    p.md5.clear();
    p.history_md5.clear();
    p.sha256 = local.sha256;  // the product's digest goes with the product's address
    p.local = true;
  }
  // The server's size is that of the 32-bit package; a 64-bit one has none.
  if (!use64) p.expected_size = std::wcstoll(server.filesize.c_str(), nullptr, 10);
  return p;
}

// A size that fits is one at or below the config drive's free bytes. A failed free-space query
// there also keeps the default. Example: size 500 and 400 free, so other drives are tried from the
// list's end.
std::optional<std::wstring> ChooseDownloadFolder(
    int64_t size, const std::wstring& config_folder,
    const std::function<std::optional<uint64_t>(const std::string&)>& free_bytes,
    const std::vector<std::string>& fixed_drives, const RootOnlyCheck& root_only) {
  if (size <= 0) return std::nullopt;
  std::optional<uint64_t> room = free_bytes(platform::WideToUtf8String(config_folder));
  if (!room || static_cast<uint64_t>(size) <= *room) return std::nullopt;
  for (auto drive = fixed_drives.rbegin(); drive != fixed_drives.rend(); ++drive) {
    std::string root = *drive;
    // Gives "/mnt/data" and "/mnt/data/" the same root, so both become "/mnt/data/Download/". An
    // empty entry becomes "/".
    if (root.empty() || root.back() != '/') root.push_back('/');
    std::optional<uint64_t> free = free_bytes(root);
    // A drive needs strictly more than the size: with size 500, 500 free is skipped and 501 is
    // used.
    if (!free || *free <= static_cast<uint64_t>(size)) continue;
    const std::string folder = root + "Download/";
    std::string why;
    if (!root_only(root, folder, &why)) {
      QLOG("[WARN] %d - download folder [%s] not used: %s.", folder.c_str(), why.c_str());
      continue;
    }
    return platform::Utf8ToWideString(folder);
  }
  return std::nullopt;
}

// Example: "a1" and "b2" give "a1,b2"; "a1" and "" give "a1"; two empty strings give "".
std::wstring DependentDigestList(const std::wstring& md5, const std::wstring& history) {
  if (!md5.empty() && !history.empty()) return md5 + L"," + history;
  return md5 + history;
}

// Both bounds are inclusive: 120 and 600 stay, 300 stays, while 90 or 700 becomes 240.
int32_t EffectiveInstallTime(const std::wstring& install_time) {
  long seconds = env_probes::LeadingNumber(install_time);
  if (seconds < 120 || seconds > 600) return 240;
  return static_cast<int32_t>(seconds);
}

namespace {

// Goes through uint64_t so that only the low 32 bits remain. Example: -1 becomes 4294967295, and
// 2^32+5 becomes 5.
uint32_t Low32(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }

}  // namespace

TrackFieldsOfRun TrackFieldsOf(const std::vector<DownloadTaskEntry>& tasks, bool fork, int64_t now) {
  TrackFieldsOfRun out;
  auto set = [&](const wchar_t* key, std::wstring value) { out.fields.emplace_back(key, std::move(value)); };
  auto set_uint = [&](const wchar_t* key, int64_t v) { set(key, std::to_wstring(Low32(v))); };
  auto set_int = [&](const wchar_t* key, int32_t v) { set(key, std::to_wstring(v)); };

  int64_t down_first = 0, install_first = 0, down_last = 0, install_last = 0, received = 0;
  for (const DownloadTaskEntry& t : tasks) {
    // In fork mode each dependent also writes these keys, so the last matching entry's values come
    // last in `fields`.
    if (t.kind == TaskKind::kProduct || (fork && t.kind == TaskKind::kDependent)) {
      set_uint(L"packagesize", t.size);
      set_uint(L"downstart", t.down_start);
      set_uint(L"downend", t.down_end);
      set_uint(L"installstart", t.install_start);
      set_uint(L"installend", t.install_end);
      set_int(L"downstatus", static_cast<int32_t>(t.down_state));
      set_int(L"downcode", t.down_code);
      set_int(L"installstatus", static_cast<int32_t>(t.install_state));
      set_int(L"installcode", t.install_code);
      set_uint(L"downspeed", t.speed);
      set(L"prodcutver", t.file_version);
      set(L"xmlprodcutver", t.expected_version);
    }
    // Only the entry with the fixed .NET id writes these keys; another kDotNet entry adds only to
    // the totals.
    if (t.kind == TaskKind::kDotNet && t.task_id == kDotNetTaskId) {
      set_int(L"dotnetdownstate", static_cast<int32_t>(t.down_state));
      set_int(L"dotnetinstallstate", static_cast<int32_t>(t.install_state));
      set_int(L"dotnetdowncode", t.down_code);
      set_int(L"dotnetinstallcode", t.install_code);
    }
    if (!fork && t.kind == TaskKind::kDependent) {
      out.binds.push_back({t.task_id, Low32(t.down_start), Low32(t.down_end), Low32(t.install_start),
                           Low32(t.install_end)});
    }
    // A start of 0 means not started and is ignored, so the earliest start is the smallest nonzero
    // one.
    auto earliest = [](int64_t& first, int64_t start) {
      if (start != 0 && (first == 0 || start < first)) first = start;
    };
    // Example: start 100, end 0, now 160 counts as 160. An entry with neither start nor end adds
    // 0.
    auto latest = [now](int64_t& last, int64_t start, int64_t end) {
      int64_t e = (start != 0 && end == 0) ? now : end;  // started and not ended: ends now
      last = std::max(last, e);
    };
    earliest(down_first, t.down_start);
    earliest(install_first, t.install_start);
    latest(down_last, t.down_start, t.down_end);
    latest(install_last, t.install_start, t.install_end);
    received += t.downloaded;
  }
  // Example: first 100 and last 160 give 60. A missing end or start, or a last at or before the
  // first, gives 0.
  auto span = [](int64_t first, int64_t last) -> int64_t {
    return (first != 0 && last != 0 && first < last) ? last - first : 0;
  };
  int64_t down_time = span(down_first, down_last);
  set_uint(L"downtime", down_time);
  set_uint(L"installtime", span(install_first, install_last));
  // This appends a second "downspeed" after the per-entry ones. Example: 6000 bytes over 60 gives
  // 100; no span gives 0 rather than a division by zero.
  set_uint(L"downspeed", down_time == 0 ? 0 : received / down_time);
  return out;
}
