// The setup's task list: one DownloadTaskEntry per package to download and
// install (the .NET Framework, dependents, the main product), and the pure
// steps that decide it, its download folder and its tracking fields. The
// orchestrator (QivMgr) runs them and owns the list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/product_config.h"
#include "app/server_config.h"

enum class TaskKind : int32_t { kDotNet = 0, kDependent = 1, kProduct = 2 };
constexpr TaskKind kAllKinds[] = {TaskKind::kDotNet, TaskKind::kDependent, TaskKind::kProduct};

// Download state: 0 not started, 1 downloading, 2 failed, 3 finished.
enum class DownState : int32_t { kNotStarted = 0, kDownloading = 1, kFailed = 2, kFinished = 3 };
// Install state: 0 not started, 1 installing, 2 failed, 3 done.
enum class InstallState : int32_t { kNotStarted = 0, kInstalling = 1, kFailed = 2, kDone = 3 };

constexpr int32_t kDotNetTaskId = 9876;
constexpr int32_t kCompanionProductId = 10819;  // the companion product, Vantor

struct DownloadTaskEntry {
  int32_t task_id = 0;
  std::wstring url;
  std::wstring save_folder;
  std::wstring md5_list;          // accepted digests, comma-separated; empty: no digest check
  std::wstring history_md5;       // the server's history digests (already in md5_list)
  std::wstring sha256;            // the SHA-256 the file must have; empty: none (kept on retries)
  std::wstring file_version;      // of the downloaded file
  std::wstring expected_version;  // the server's version (main product)
  int64_t expected_size = 0;      // the server's filesize
  std::wstring remote_name;
  int64_t size = 0;
  int64_t downloaded = 0;
  int64_t speed = 0;
  int64_t down_start = 0;
  int64_t down_end = 0;
  DownState down_state = DownState::kNotStarted;
  int32_t down_code = 0;
  int32_t retry_count = 0;        // raised each time the entry is queued for a retry
  std::wstring name;
  std::wstring exe;
  std::wstring start_args;
  std::wstring server_host;       // main product only
  std::wstring install_args;      // ProductInstallArg
  std::wstring compat_layer;      // ProductInsCmple
  std::wstring file_path;         // save folder + remote name: the installer
  std::wstring install_folder;
  std::wstring install_cmdline;
  std::wstring exe_path;          // install folder + exe: started after installation
  int64_t install_start = 0;
  int64_t install_end = 0;
  InstallState install_state = InstallState::kNotStarted;
  int32_t install_code = 0;
  bool start_after_install = false;
  TaskKind kind = TaskKind::kProduct;
  bool forced = false;

  // Settled: installed, or an optional dependent whose download or install
  // failed (it never holds up the run).
  bool Settled() const;
};

// ---- building the list -----------------------------------------------------

// "64" only on a 64-bit system when every dependent has a 64-bit address and
// the product's Downurl_x64/Url_Down or the server's download_url_x64 is
// non-empty; "32" otherwise.
bool Use64BitPackages(bool is64_system, const ProductConfig& product, const ServerConfig& server);

// StartupProduct as a decimal number; 0 becomes ProductID (and the text is
// replaced by it).
int32_t StartupProductNumber(ProductConfig& product);

struct MainPackage {
  std::wstring url;
  std::wstring md5;
  std::wstring history_md5;
  std::wstring sha256;  // the server's for its address, the product's for its own
  int64_t expected_size = 0;
  bool local = false;  // the product's own address (no MD5 digests)
};
// The main product's address and digests: the server's for the bitness,
// unless it has none or the product says OnlyUseLocalUrl "1".
MainPackage ChooseMainPackage(const ProductConfig& product, const ServerConfig& server, bool use64);

// Whether only root can change what lies in `folder` on the drive mounted
// at `drive` (platform::RootOnlyFolders); `why` when not.
using RootOnlyCheck = std::function<bool(const std::string& drive, const std::string& folder, std::string* why)>;

// The download folder when the package of `size` bytes does not fit on the
// config folder's drive: the root of the last fixed drive (in list order)
// with more free bytes than `size`, followed by "Download/"; nullopt when
// the package fits (or its size is unknown, 0) or no drive has room. Root
// runs the installers it saves there, so a drive is used only when
// `root_only` holds for its "Download/" folder (the drive's root and that
// folder are root's and writable by no one else); a drive that fails it is
// skipped with a log line naming the folder and why.
std::optional<std::wstring> ChooseDownloadFolder(int64_t size, const std::wstring& config_folder,
                                                 const std::function<std::optional<uint64_t>(const std::string&)>& free_bytes,
                                                 const std::vector<std::string>& fixed_drives,
                                                 const RootOnlyCheck& root_only);

// A dependent's digest list: digest, ",", history when both are non-empty,
// else the two joined without separator.
std::wstring DependentDigestList(const std::wstring& md5, const std::wstring& history);

// The effective install time: InstallTime as a decimal number; below 120,
// above 600 or not a number gives 240.
int32_t EffectiveInstallTime(const std::wstring& install_time);

// ---- the tracking fields of a run ------------------------------------------

struct BindTimes {
  int32_t product = 0;
  uint32_t down_start = 0, down_end = 0, install_start = 0, install_end = 0;
};

struct TrackFieldsOfRun {
  std::vector<std::pair<std::wstring, std::wstring>> fields;  // in the order they are set
  std::vector<BindTimes> binds;                               // normal mode: each dependent
};

// What FillTrackFields writes for the list at time `now`: the main product's
// (in fork mode the last dependent's) stage fields, the .NET stage fields,
// the dependents' times, and "downtime", "installtime" and "downspeed" over
// all entries (a started phase without an end ends `now`).
TrackFieldsOfRun TrackFieldsOf(const std::vector<DownloadTaskEntry>& tasks, bool fork, int64_t now);
