/*
 * Carries one setup run from configuration to installed packages. PrepareDown loads the runtime
 * configuration, then PrepareFromConfigs picks the effective values and builds the task list: .NET
 * when it is missing, the main product, and the dependents, filtered by fork mode. StartDownTask
 * hands each entry of a kind to the download engine, whose callbacks update entries under
 * tasks_lock_ and forward results to the notify handler. InstallTask then runs the finished
 * installers one at a time through runner_. WriteTrackFields copies the list into the tracking
 * record, and on the crash path it only tries each lock for a bounded time.
 */
#include "app/qiv_mgr.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/dotnet_check.h"
#include "app/env_probes.h"
#include "app/install_para.h"
#include "app/process_launch.h"
#include "support/curl_request.h"
#include "download/file_helpers.h"
#include "platform/clock/clock.h"
#include "platform/paths/paths.h"
#include "platform/resources/resources.h"
#include "platform/text/text.h"
#include "report/track_state.h"
#include "support/simple_log.h"

namespace {


// Task ids come from the configuration's textual product numbers: only the leading number is used,
// cast to the 32-bit id that the engine and the task list share.
int32_t Number(const std::wstring& text) { return static_cast<int32_t>(env_probes::LeadingNumber(text)); }

// The name the engine saves a download under when no name is given: the
// remote name, cleaned and fitted the same way.
std::wstring SavedName(const std::wstring& remote) {
  std::wstring name = CleanFileName(remote);
  // When cleaning leaves nothing, a fixed fallback name keeps the saved path from ending at the
  // folder itself.
  if (name.empty()) name = L"download";
  // Room is kept for the five characters of ".~P2S", so the name computed here matches the one the
  // engine writes, and the installer is later looked for at that path.
  return FitFileName(name, std::char_traits<char>::length(".~P2S"));
}

// Tries `lock` for up to five seconds (the crash path must not hang).
bool TryLockFor(std::unique_lock<std::mutex>& lock) {
  // Polls every 10 ms instead of blocking; on false the lock is left unowned and the caller skips
  // its work.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

SetupProbes SetupProbes::System() {
  SetupProbes p;
  p.is64_system = [] { return Is64BitWindows(); };
  // Each probe wraps the real platform or environment call in a lambda, so a test can replace any
  // single member.
  p.dotnet_ready = [](const std::wstring& required, const std::wstring& folder) {
    return IsDotNetReady(required, folder);
  };
  p.companion_installed = [] {
    std::wstring path = GetCompanionPath();
    // The companion counts as installed only when a path is known and a file exists there.
    return !path.empty() && platform::FileExists(platform::WideToUtf8String(path));
  };
  p.remote_file_size = [](const std::wstring& url) { return GetRemoteFileSize(url, std::wstring()); };
  p.free_bytes = [](const std::string& path) { return platform::FreeBytes(path); };
  p.fixed_drives = [] { return platform::FixedDrives(); };
  p.root_only_folders = [](const std::string& drive, const std::string& folder, std::string* why) {
    return platform::RootOnlyFolders(drive, folder, why);
  };
  p.program_files = [] { return GetProgramFilesFolders(); };
  return p;
}

QivMgr& QivMgr::Get() {
  // Allocated and never deleted, so no static destructor tears it down at process exit and its
  // destructor never runs.
  static QivMgr* mgr = new QivMgr;  // lives to the end of the process
  return *mgr;
}

QivMgr::QivMgr() : QivMgr(std::make_unique<ns_VDL::DownloaderManager>()) {}

QivMgr::QivMgr(std::unique_ptr<ns_VDL::IDownloaderManager> downloader)
    : runner_(&RunInstaller), downloader_(std::move(downloader)) {
  // A provisional value: BuildProductAndDepentTask replaces it once the package bitness is chosen.
  install_root = probes.program_files().folder32;
  // With a null downloader, AddToEngine fails every task with code 5 and StopAllTasks does
  // nothing.
  if (downloader_) downloader_->SetCallBack(this);
}

QivMgr::~QivMgr() {
  // Tasks are deleted while the engine still exists, then the engine is released before any other
  // member, so its threads cannot call into destroyed fields.
  StopAllTasks();
  downloader_.reset();
}

void QivMgr::ResetForTesting() {
  // StopAllTasks needs the ids, so it runs before the list is emptied.
  StopAllTasks();
  {
    std::lock_guard<std::mutex> lock(tasks_lock_);
    tasks_.clear();
    versions_pending_ = 0;
  }
  fork = false;
  product = ProductConfig();
  server = ServerConfig();
  run_config = RunConfig();
  config_folder.clear();
  run_config_path.clear();
  host = HostInfo();
  main_hwnd = 0;
  endpoints = AnalyticsEndpoints();
  own_exe_path.clear();
  probes = SetupProbes::System();
  server_limits = CurlLimits();
  banner_url.clear();
  thanks_url.clear();
  license_url.clear();
  // Recomputed from the fresh probes just assigned, as the constructor does.
  install_root = probes.program_files().folder32;
  languages.clear();
  install_time = 240;
  dotnet_minver.clear();
  dotnet_url.clear();
  has_fork_dependents_ = false;
  notify_.store(nullptr);
  runner_ = &RunInstaller;
  install_stop_.Reset();
  install_stopped_.store(false);
  installer_limit_ms_.store(0);
  fork_started_.store(false);
}

// ---- preparation -------------------------------------------------------------

void QivMgr::PrepareDown() {
  QLOG("[INFO] %d - PrepareDown");
  if (!LoadServerXml(*this)) {
    // Nothing usable came back: once more, a moment later.
    QLOG("[WARN] %d - PrepareDown, no runtime configuration, asking once more.");
    // A half-second pause before the second and last attempt. After two failures the product's
    // values stand, because PrepareFromConfigs falls back to product fields whenever server fields
    // are empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!LoadServerXml(*this)) QLOG("[WARN] %d - PrepareDown, no runtime configuration, the product's values stand.");
  }
  PrepareFromConfigs();
}

void QivMgr::PrepareFromConfigs() {
  {
    std::lock_guard<std::mutex> lock(tasks_lock_);
    // Emptying the list first makes this repeatable: a second call rebuilds the list instead of
    // appending duplicates.
    tasks_.clear();
  }
  has_fork_dependents_ = false;
  // The server pair wins only when both version and address are set; a half-filled pair falls back
  // to the product's pair. When neither pair is complete both are cleared, and AddDotNetTask then
  // probes with an empty required version.
  if (!server.netfx_minver.empty() && !server.netfxlite_url.empty()) {
    dotnet_minver = server.netfx_minver;
    dotnet_url = server.netfxlite_url;
  } else if (!product.Dotnetminver.empty() && !product.Dotneturl.empty()) {
    dotnet_minver = product.Dotnetminver;
    dotnet_url = product.Dotneturl;
  } else {
    dotnet_minver.clear();
    dotnet_url.clear();
  }
  // .NET goes in first, then the product and dependents; InstallTask installs the entries of each
  // kind in this list order.
  AddDotNetTask();
  BuildProductAndDepentTask();

  thanks_url = product.Installurl.Url;
  // The product's own address is kept unless OnlyUseLocalUrl is exactly "0" and the server gives
  // one; "1" or an empty value keeps the local address.
  if (product.Installurl.OnlyUseLocalUrl == L"0" && !server.install_url.empty()) thanks_url = server.install_url;
  banner_url = server.banner_url;
  // For the license address and the languages, a non-empty server value overrides the product's.
  license_url = server.oiap_url.empty() ? product.Url_License : server.oiap_url;
  languages = server.languages.empty() ? product.Languages : server.languages;
  install_time = EffectiveInstallTime(product.InstallTime);
}

void QivMgr::AddDotNetTask() {
  // When .NET is ready no kDotNet entry exists, and InstallTask(kDotNet) returns true at once.
  if (probes.dotnet_ready(dotnet_minver, config_folder)) return;
  DownloadTaskEntry e;
  e.task_id = kDotNetTaskId;
  e.url = dotnet_url;
  e.save_folder = config_folder;
  e.name = L".NET Framework";
  e.kind = TaskKind::kDotNet;
  e.forced = true;  // the run cannot succeed without it
  {
    std::lock_guard<std::mutex> lock(tasks_lock_);
    tasks_.push_back(std::move(e));
  }
  TrackSetString(L"dotnetver", dotnet_minver);
}

void QivMgr::BuildProductAndDepentTask() {
  const bool use64 = Use64BitPackages(probes.is64_system(), product, server);
  QLOG("[INFO] %d - BuildProductAndDepentTask, bit=[%s] package.", use64 ? "64" : "32");
  ProgramFilesFolders folders = probes.program_files();
  // install_root follows the chosen bitness, so install folders built later point at the matching
  // program-files folder.
  install_root = use64 ? folders.folder64 : folders.folder32;
  TrackSetString(L"downpackagebits", use64 ? L"64" : L"32");
  // The one entry whose task id equals this number gets start_after_install.
  const int32_t startup = StartupProductNumber(product);
  TrackSetInt(L"startupproduct", startup);

  MainPackage main = ChooseMainPackage(product, server, use64);
  if (main.local) {
    QLOG(use64 ? "[INFO] %d - BuildProductAndDepentTask, use local x64 down url."
               : "[INFO] %d - BuildProductAndDepentTask, use local x86 down url.");
  }
  // Only a web address is asked for its size (nothing else is fetched).
  int64_t size = IsWebAddress(main.url) ? probes.remote_file_size(main.url) : 0;
  // When a folder is returned, config_folder is replaced before any entry is built, so every
  // entry's save_folder uses the new place.
  if (std::optional<std::wstring> moved =
          ChooseDownloadFolder(size, config_folder, probes.free_bytes, probes.fixed_drives(),
                               probes.root_only_folders)) {
    config_folder = *moved;
    QLOG("[INFO] %d - change config folder=[%s].", platform::WideToAnsi(config_folder).c_str());
  }

  std::vector<DownloadTaskEntry> entries;
  DownloadTaskEntry m;
  m.task_id = Number(product.ProductID);
  m.url = main.url;
  // Current and history digests are joined with a comma: md5 "A" with history "B,C" gives "A,B,C",
  // and an empty history gives "A,".
  m.md5_list = main.md5 + L"," + main.history_md5;
  m.history_md5 = main.history_md5;
  m.sha256 = main.sha256;
  m.expected_size = main.expected_size;
  m.save_folder = config_folder;
  m.expected_version = server.version;
  m.name = product.ProductName;
  m.exe = product.ProductExe;
  m.start_args = product.ProductArg;
  m.server_host = product.ServerHost;
  m.install_args = product.ProductInstallArg;
  m.compat_layer = product.ProductInsCmple;
  m.kind = TaskKind::kProduct;
  m.forced = true;  // the main product must install for the run to succeed
  m.start_after_install = m.task_id == startup;
  // The product entry is built in either mode but added only in the normal instance; the fork
  // instance carries dependents only.
  if (!fork) entries.push_back(std::move(m));

  for (const DependentItem& item : product.Dependent) {
    DownloadTaskEntry d;
    d.task_id = Number(item.ProductID);
    d.url = use64 ? item.Url_Downx64 : item.Url_Down;
    const std::wstring& md5 = use64 ? item.md5_64 : item.md5;
    d.history_md5 = use64 ? item.history_md5_64 : item.history_md5_32;
    d.md5_list = DependentDigestList(md5, d.history_md5);
    d.sha256 = use64 ? item.sha256_64 : item.sha256;
    // Only the exact text "true" makes a dependent forced; "1" or "True" leave it optional.
    d.forced = item.ForceInstall == L"true";
    // The size is read in base 10; text with no leading digits gives 0.
    d.expected_size = std::wcstoll(item.filesize.c_str(), nullptr, 10);
    d.save_folder = config_folder;
    d.name = item.ProductName;
    d.exe = item.ProductExe;
    d.start_args = item.ProductArg;
    d.install_args = item.ProductInstallArg;
    d.compat_layer = item.ProductInsCmple;
    d.kind = TaskKind::kDependent;
    d.start_after_install = d.task_id == startup;
    // This check comes before the fork test, so an already installed companion neither enters the
    // list nor sets has_fork_dependents_.
    if (d.task_id == kCompanionProductId && probes.companion_installed()) {
      QLOG("[INFO] %d - already install vtr.");
      continue;
    }
    // A fork-marked dependent is only recorded by the normal instance and left out of its list;
    // the fork instance takes these and nothing unmarked.
    if (item.ForkInstall == L"1") {
      has_fork_dependents_ = true;
      if (fork) entries.push_back(std::move(d));
    } else if (!fork) {
      entries.push_back(std::move(d));
    }
  }
  // Entries are built without the lock and appended in one locked step, so readers never see a
  // partial list.
  std::lock_guard<std::mutex> lock(tasks_lock_);
  for (DownloadTaskEntry& e : entries) tasks_.push_back(std::move(e));
}

// True only in the normal instance, and only for fork-marked dependents that were actually built.
bool QivMgr::HasForkDependents() const { return has_fork_dependents_ && !fork; }

// This reads the product configuration directly, so it also counts a companion that was skipped as
// already installed.
bool QivMgr::HasForkCompanion() const {
  for (const DependentItem& item : product.Dependent) {
    if (item.ProductID == std::to_wstring(kCompanionProductId) && item.ForkInstall == L"1") return true;
  }
  return false;
}

// ---- the run ---------------------------------------------------------------------

void QivMgr::BuildInstallPara(const std::wstring& lang_code) {
  // The input is gathered before the lock; BuildInstallParaFor then writes every entry's install
  // fields while the list is locked.
  InstallParaInput in;
  in.lang_code = lang_code;
  in.install_path = run_config.InstallPath;
  in.brand = product.ProductBrand;
  in.product_name = product.ProductName;
  in.temp_folder = platform::Utf8ToWideString(platform::TempFolder());
  in.main_hwnd = main_hwnd;
  in.fork = fork;
  in.product_id = product.ProductID;
  in.host_version = host.version;
  in.qiv_version = OwnFileVersion();
  in.select_lang = run_config.SelectLang;
  std::lock_guard<std::mutex> lock(tasks_lock_);
  BuildInstallParaFor(tasks_, in);
}

void QivMgr::StartDownTask(TaskKind kind) {
  std::vector<DownloadTaskEntry> batch;
  {
    // Copies are taken under the lock and handed on outside it: a refusal leads through Fail to
    // OnFailed, which takes the same non-recursive mutex again.
    std::lock_guard<std::mutex> lock(tasks_lock_);
    for (const DownloadTaskEntry& e : tasks_) {
      if (e.kind == kind) batch.push_back(e);
    }
  }
  for (const DownloadTaskEntry& e : batch) {
    QLOG("[INFO] %d - QivMgr StartDownTask: %d, %s, %s, %s", e.task_id, platform::WideToAnsi(e.save_folder).c_str(),
         platform::WideToAnsi(e.expected_version).c_str(), platform::WideToAnsi(e.md5_list).c_str());
    AddToEngine(e);
  }
  // Set even when this kind had no entries or every entry failed at once.
  run_config.Status = L"1";
}

// Hands one entry to the engine. Only a web address is downloaded from: any
// other (a local path, another scheme) fails at once, as a download that
// could not start (5), and so does a task the engine refuses.
void QivMgr::AddToEngine(const DownloadTaskEntry& e) {
  if (!IsWebAddress(e.url)) {
    QLOG("[ERROR] %d - QivMgr, task=[%d] address is not a web address, url=[%s].", e.task_id, platform::WideToAnsi(e.url).c_str());
    Fail(e.task_id, 5);
    return;
  }
  // The engine receives the version, the MD5 list and the SHA-256 to check; a missing downloader
  // counts as a refusal.
  int added = downloader_ ? downloader_->AddTask(e.url.c_str(), e.save_folder.c_str(), L"", e.task_id,
                                                 e.expected_version.c_str(), e.md5_list.c_str(), false,
                                                 e.sha256.c_str())
                          : -1;
  if (added < 0) {
    QLOG("[ERROR] %d - QivMgr, task=[%d] refused by the downloader, url=[%s].", e.task_id, platform::WideToAnsi(e.url).c_str());
    Fail(e.task_id, 5);
  }
}

// A task that never reached the engine never reports back: it fails here,
// unless it already failed.
void QivMgr::Fail(int task_id, int code) {
  {
    // The check is made under the lock, and the lock is released before OnFailed takes it again.
    // An unknown id, or an entry that already finished or failed, is left alone, so a late refusal
    // cannot overwrite a result.
    std::lock_guard<std::mutex> lock(tasks_lock_);
    DownloadTaskEntry* e = Find(task_id);
    if (!e || e->down_state == DownState::kFailed || e->down_state == DownState::kFinished) return;
  }
  OnFailed(task_id, code);
}

bool QivMgr::InstallTask(TaskKind kind) {
  size_t count = 0;
  int settled = 0;
  bool all = true;
  // Entries are found by their position among this kind and the list is locked again on each step,
  // not held through pointers; this works because the list's shape does not change.
  for (;;) {
    // The entry of this kind at position `count`, if any.
    DownloadTaskEntry e;
    bool install = false;
    {
      std::lock_guard<std::mutex> lock(tasks_lock_);
      size_t seen = 0;
      DownloadTaskEntry* found = nullptr;
      for (DownloadTaskEntry& t : tasks_) {
        if (t.kind != kind) continue;
        if (seen++ == count) {
          found = &t;
          break;
        }
      }
      if (!found) break;
      // Only a finished download not yet started, with no stop requested, is claimed; marking it
      // installing under the lock keeps another caller from running it twice.
      if (found->down_state == DownState::kFinished && found->install_state == InstallState::kNotStarted &&
          !install_stop_.IsSet()) {
        found->install_start = platform::Now();
        found->install_state = InstallState::kInstalling;
        install = true;
      }
      e = *found;
    }
    ++count;
    if (install) {
      QLOG("[INFO] %d - QivMgr InstallTask pid: %d", e.task_id);
      if (!e.compat_layer.empty()) SetCompatLayer(e.file_path, e.compat_layer);
      SendAnalyticsEvent(kEventPageStatus, kKeyPageStatus, kPageFinishDownload);
      SendAnalyticsEvent(kEventPageStatus, kKeyPageStatus, kPageBeginInstall);
      // The installer runs with the lock free, so engine callbacks and getters continue. The stop
      // event and the time limit can end it early.
      InstallerRun run = runner_(e.file_path, e.install_cmdline, install_stop_, installer_limit_ms_.load(),
                                 AcceptedDigests{e.md5_list, e.sha256});
      QLOG("[INFO] %d - QivMgr InstallTask res: %d", run.code);
      int reported = run.code;
      {
        std::lock_guard<std::mutex> lock(tasks_lock_);
        DownloadTaskEntry* t = Find(e.task_id);
        t->install_code = run.code;
        // A stopped run keeps the record "installing" and returns false at once, so no OnInstall
        // is sent and later entries of this kind are not tried.
        if (run.stopped) {
          // Still "installing" as far as the record goes; the file stays.
          install_stopped_.store(true);
          e = *t;
        } else {
          t->install_end = platform::Now();
          if (run.code == 0) {
            t->install_state = InstallState::kDone;
          } else {
            ::unlink(platform::WideToUtf8String(t->file_path).c_str());
            // A .NET installer that fails after at least two AddRetry calls is taken as done. For
            // example, with retry_count 2 and exit code 1 the entry becomes kDone, install_code
            // keeps 1, and OnInstall reports 0.
            if (t->task_id == kDotNetTaskId && t->retry_count > 1) {
              t->install_state = InstallState::kDone;
              reported = 0;
            } else {
              t->install_state = InstallState::kFailed;
            }
          }
          e = *t;
        }
      }
      if (run.stopped) {
        QLOG("[WARN] %d - QivMgr InstallTask pid: %d stopped before the installer ended.", e.task_id);
        return false;
      }
      // Sent only for exit code 0, so the accepted .NET failure above does not send it.
      if (run.code == 0) SendAnalyticsEvent(kEventPageStatus, kKeyPageStatus, kPageInstallFinish);
      if (e.Settled()) ++settled;
      QLOG("[INFO] %d - QivMgr InstallTask: %d, %d, %d, %d, %d", settled, static_cast<int>(kind), e.forced ? 1 : 0,
           static_cast<int>(e.down_state), static_cast<int>(e.install_state));
      if (QivNotifyHandler* n = notify_.load()) n->OnInstall(e.task_id, reported);
    } else if (e.Settled()) {
      ++settled;
    }
    // Any unsettled entry makes the result false, but the loop goes on to install the rest.
    if (!e.Settled()) all = false;
  }
  return all;
}

void QivMgr::RetryDownTask(int task_id) {
  DownloadTaskEntry e;
  {
    std::lock_guard<std::mutex> lock(tasks_lock_);
    DownloadTaskEntry* t = Find(task_id);
    if (!t) return;
    // Every progress, state and code field returns to its first value. retry_count is kept, and it
    // keeps counting for the .NET rule in InstallTask.
    t->size = 0;
    t->downloaded = 0;
    t->speed = 0;
    t->down_start = 0;
    t->down_end = 0;
    t->down_state = DownState::kNotStarted;
    t->down_code = 0;
    t->install_start = 0;
    t->install_end = 0;
    t->install_state = InstallState::kNotStarted;
    t->install_code = 0;
    // A retry skips the MD5 digests, never the SHA-256: that one is what
    // makes the file the maker's.
    t->md5_list.clear();
    t->history_md5.clear();
    // Retried, the package must install: an optional dependent that keeps
    // failing after a retry is reported and asked about like the product.
    t->forced = true;
    e = *t;
  }
  // Outside the lock, because a refusal fails the entry through OnFailed.
  AddToEngine(e);
}

int32_t QivMgr::AddRetry(int task_id) {
  std::lock_guard<std::mutex> lock(tasks_lock_);
  DownloadTaskEntry* t = Find(task_id);
  // A count after the increment is at least 1, so 0 can only mean the id was not found.
  return t ? ++t->retry_count : 0;
}

void QivMgr::StopAllTasks() {
  std::vector<int> ids;
  {
    std::lock_guard<std::mutex> lock(tasks_lock_);
    // Ids are collected under the lock and deleted outside it, since the engine may call back
    // while deleting.
    for (const DownloadTaskEntry& e : tasks_) ids.push_back(e.task_id);
  }
  if (!downloader_) return;
  for (int id : ids) downloader_->DeleteTask(id);
}

// Only ResetForTesting clears the event, so after this every later InstallTask call installs
// nothing.
void QivMgr::CancelInstall() { install_stop_.Set(); }

// ---- the tracking record ------------------------------------------------------

bool QivMgr::FillTrackFields() {
  WriteTrackFields(false);
  return TaskCount() != 0;
}

bool QivMgr::FillTrackFieldsOnCrash() {
  WriteTrackFields(true);
  // Reading the size without the lock keeps the crash path from waiting here.
  return !tasks_.empty();  // the list's shape never changes once built
}

void QivMgr::WriteTrackFields(bool crash_path) {
  std::vector<DownloadTaskEntry> tasks;
  {
    std::unique_lock<std::mutex> lock(tasks_lock_, std::defer_lock);
    // Each of the three locks is taken in turn and released before the next. On the crash path a
    // task lock not won within five seconds writes nothing, while a missed field lock still lets
    // the bind times be written.
    if (crash_path) {
      if (!TryLockFor(lock)) return;
    } else {
      lock.lock();
    }
    tasks = tasks_;
  }
  // Computed from the copy with no lock held.
  TrackFieldsOfRun run = TrackFieldsOf(tasks, fork, platform::Now());
  TrackState& track = TrackState::Get();
  {
    std::unique_lock<std::mutex> lock(track.field_lock(), std::defer_lock);
    // On the normal path the comma expression locks unconditionally and yields true.
    if (crash_path ? TryLockFor(lock) : (lock.lock(), true)) {
      // Existing keys are overwritten; keys not in this run are kept.
      for (auto& [key, value] : run.fields) track.fields_locked()[key] = value;
    }
  }
  std::unique_lock<std::mutex> lock(track.bind_lock(), std::defer_lock);
  if (crash_path ? TryLockFor(lock) : (lock.lock(), true)) {
    for (const BindTimes& b : run.binds) {
      BindRecord& r = track.BindRecordLocked(b.product);
      r.down_start = b.down_start;
      r.down_end = b.down_end;
      r.install_start = b.install_start;
      r.install_end = b.install_end;
    }
  }
}

// ---- the fork instance ----------------------------------------------------------

void QivMgr::ForkInstallDependent() {
  // Runs only in the normal instance, when a fork-marked dependent exists and the agreement value
  // is set.
  if (!has_fork_dependents_ || fork || run_config.AgreeExtInstall.empty()) return;
  // exchange lets only the first caller through, even when two engine threads finish together; a
  // failed spawn is not tried again.
  if (fork_started_.exchange(true)) return;  // one fork instance per run
  std::wstring host_version;
  {
    std::lock_guard<std::mutex> lock(tasks_lock_);
    for (const DownloadTaskEntry& e : tasks_) {
      if (e.kind == TaskKind::kProduct) {
        // The version read in OnTaskFinished; it is empty when the product has not finished or its
        // version could not be read.
        host_version = e.file_version;
        break;
      }
    }
  }
  std::string exe = own_exe_path.empty() ? platform::OwnExecutablePath() : own_exe_path;
  // A language name with a blank ("Bahasa Indonesia") is quoted, so that it
  // stays one switch; other values go in as they are.
  std::wstring lang = run_config.SelectLang;
  if (lang.find_first_of(L" \t") != std::wstring::npos) lang = L"\"" + lang + L"\"";
  // For the language English and window 0, the result is the quoted executable followed by
  // "OnlyForkInstallDependent=1 HostLang=English HostVersion=<version> HostHwnd=0".
  std::wstring cmd = L"\"" + platform::Utf8ToWideString(exe) + L"\" OnlyForkInstallDependent=1 HostLang=" + lang +
                     L" HostVersion=" + host_version + L" HostHwnd=" + std::to_wstring(main_hwnd);
  if (!fork_switches.empty()) cmd += L" " + fork_switches;
  QLOG("[INFO] %d - Fork install dependent: \n %s", platform::WideToAnsi(cmd).c_str());
  platform::SpawnOptions options;
  options.hidden = true;
  // Started hidden; a failure is only logged, and fork_started_ stays set.
  if (!fork_process_.StartCommandLine(platform::WideToUtf8String(cmd), options)) {
    QLOG("[ERROR] %d - Fork install dependent failed, err=[%d].", fork_process_.error());
  }
}

// ---- the task list -------------------------------------------------------------

DownloadTaskEntry* QivMgr::Find(int task_id) {
  // A linear search; the caller must hold tasks_lock_. With duplicate ids the first entry wins.
  for (DownloadTaskEntry& e : tasks_) {
    if (e.task_id == task_id) return &e;
  }
  return nullptr;
}

std::vector<DownloadTaskEntry> QivMgr::Tasks() const {
  std::lock_guard<std::mutex> lock(tasks_lock_);
  return tasks_;
}

std::optional<DownloadTaskEntry> QivMgr::Task(int task_id) const {
  std::lock_guard<std::mutex> lock(tasks_lock_);
  for (const DownloadTaskEntry& e : tasks_) {
    if (e.task_id == task_id) return e;
  }
  return std::nullopt;
}

size_t QivMgr::TaskCount() const {
  std::lock_guard<std::mutex> lock(tasks_lock_);
  return tasks_.size();
}

void QivMgr::SetTasksForTesting(std::vector<DownloadTaskEntry> tasks) {
  std::lock_guard<std::mutex> lock(tasks_lock_);
  tasks_ = std::move(tasks);
}

// ---- the engine's callbacks -------------------------------------------------------

void QivMgr::OnFileName(int task_id, const wchar_t* name) {
  std::lock_guard<std::mutex> lock(tasks_lock_);
  DownloadTaskEntry* e = Find(task_id);
  if (!e) return;
  // A null name is taken as empty, which SavedName turns into its fallback.
  e->remote_name = name ? name : L"";
  std::wstring folder = e->save_folder;
  // A slash is added only when it is missing; an empty folder gives a bare file name.
  if (!folder.empty() && folder.back() != L'/') folder.push_back(L'/');
  e->file_path = folder + SavedName(e->remote_name);
}

void QivMgr::OnFileSize(int task_id, int64_t size) {
  std::lock_guard<std::mutex> lock(tasks_lock_);
  if (DownloadTaskEntry* e = Find(task_id)) e->size = size;
}

void QivMgr::OnProgress(int task_id, int64_t downloaded, int64_t size, int32_t speed) {
  {
    std::lock_guard<std::mutex> lock(tasks_lock_);
    DownloadTaskEntry* e = Find(task_id);
    if (!e) return;
    // The engine's latest figures overwrite the earlier ones, including a size from OnFileSize.
    e->downloaded = downloaded;
    e->size = size;
    e->speed = speed;
  }
  ReportProgress();
}

void QivMgr::ReportProgress() {
  int64_t size = 0, downloaded = 0;
  int tasks = 0, started = 0;
  {
    std::lock_guard<std::mutex> lock(tasks_lock_);
    for (const DownloadTaskEntry& e : tasks_) {
      // Failed and not-started entries are summed too. For sizes 100, 0 and 50 with 40, 0 and 0
      // received, this reports 150, 40, 3 tasks and 1 started.
      size += e.size;
      downloaded += e.downloaded;
      ++tasks;
      if (e.downloaded > 0 && e.size > 0) ++started;
    }
  }
  if (QivNotifyHandler* n = notify_.load()) n->OnDownProgress(size, downloaded, tasks, started);
}

void QivMgr::OnTaskFinished(int task_id) {
  std::wstring path;
  {
    std::lock_guard<std::mutex> lock(tasks_lock_);
    DownloadTaskEntry* e = Find(task_id);
    if (!e) return;
    // Received is set equal to size, so the sums in ReportProgress and below agree for a finished
    // task.
    e->downloaded = e->size;
    e->down_state = DownState::kFinished;
    e->down_end = platform::Now();
    path = e->file_path;
    // Counted under the lock before the version is read outside it, so another finishing download
    // cannot see "all in" too early.
    ++versions_pending_;
  }
  // Success is reported before the file version is read.
  if (QivNotifyHandler* n = notify_.load()) n->OnFinished(task_id, 0);
  std::optional<platform::VersionInfo> version = platform::GetFileVersion(platform::WideToUtf8String(path));
  int64_t size = 0, downloaded = 0;
  bool versions_read = false;
  {
    std::lock_guard<std::mutex> lock(tasks_lock_);
    if (DownloadTaskEntry* e = Find(task_id)) {
      e->file_version = version ? platform::Utf8ToWideString(platform::FormatVersion(version->file)) : L"";
    }
    // True only when no other finished download is still reading its version.
    versions_read = --versions_pending_ == 0;
    for (const DownloadTaskEntry& e : tasks_) {
      size += e.size;
      downloaded += e.downloaded;
    }
  }
  ReportProgress();
  // Whichever download ends last starts the fork instance, once every
  // finished entry's version is in.
  if (downloaded == size && versions_read) ForkInstallDependent();
}

void QivMgr::OnFailed(int task_id, int code) {
  bool optional_dependent = false;
  {
    std::lock_guard<std::mutex> lock(tasks_lock_);
    DownloadTaskEntry* e = Find(task_id);
    if (!e) return;
    e->down_state = DownState::kFailed;
    e->down_code = code;
    e->down_end = platform::Now();
    // The entry is marked failed either way. An optional dependent's code goes into its bind
    // record and is reported as 0, so the run goes on without it.
    optional_dependent = e->kind == TaskKind::kDependent && !e->forced;
  }
  if (optional_dependent) {
    TrackState& track = TrackState::Get();
    std::lock_guard<std::mutex> lock(track.bind_lock());
    track.BindRecordLocked(task_id).down_fail_code = code;
  }
  if (QivNotifyHandler* n = notify_.load()) n->OnFinished(task_id, optional_dependent ? 0 : code);
}

// Segment events are not used.
void QivMgr::OnSegmentEvent(int, int, ns_VDL::SegmentKind, int64_t) {}

void QivMgr::OnStarted(int task_id) {
  std::lock_guard<std::mutex> lock(tasks_lock_);
  DownloadTaskEntry* e = Find(task_id);
  if (!e) return;
  e->down_state = DownState::kDownloading;
  e->down_start = platform::Now();
}
