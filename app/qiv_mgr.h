// QivMgr: the orchestrator that carries a setup run from the list of what
// must be downloaded to the end of the last installation.
//
// It owns the run's configuration (product, server and run configuration,
// working paths), builds the task list (PrepareDown: the .NET Framework
// when it is missing, the main product, the dependents), hands the tasks to
// the download engine, hears the engine's seven callbacks, runs the
// installers in the fixed kind order (.NET, dependents, main product),
// starts the fork-mode instance for the dependents marked for it, and
// reports every step to its QivNotifyHandler (the main window, or the
// headless setup) and to the tracking record.
//
// Who calls what, on which thread (a window runs them on its threads):
//   preparation thread  PrepareDown
//   download thread     BuildInstallPara, StartDownTask(0, 1, 2), WriteRunConfig
//   install thread      InstallTask(0, 1, 2), RetryDownTask
//   any thread          AddRetry, getters, Tasks(), CancelInstall
//   closing             StopAllTasks, FillTrackFields (then TrackSend)
//   engine threads      the callbacks; they call the notify handler's
//                       OnFinished and OnDownProgress from there
//   install thread      the notify handler's OnInstall
//
// State: the task list is built once by PrepareDown, before any download
// starts, and never changes shape afterwards. Its entries are changed only
// under the task lock, which is never held while calling out (the engine,
// the notify handler, an installer). The configuration fields are set
// before the run starts and read afterwards.
//
// The process-wide instance is QivMgr::Get(); tests make their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/env_probes.h"
#include "app/product_config.h"
#include "app/run_config.h"
#include "app/server_config.h"
#include "app/task_list.h"
#include "download/downloader_manager.h"
#include "platform/process/process.h"
#include "platform/sync/sync.h"
#include "report/qiv_analytics.h"

struct HostInfo {
  std::wstring version;
  uint32_t hwnd = 0;
};

// The main window's side (or the headless setup's). Called on the engine's
// threads (OnFinished, OnDownProgress) and on the install thread (OnInstall).
class QivNotifyHandler {
 public:
  // A download task ended: 0 success (also for an optional dependent that
  // failed), otherwise the engine's result code.
  virtual void OnFinished(int task_id, int result) = 0;
  // The overall progress: summed size and received bytes, the number of
  // tasks, and the number of tasks with both a size and received bytes.
  virtual void OnDownProgress(int64_t size, int64_t downloaded, int tasks, int started) = 0;
  // An installer ended with `code` (0 success).
  virtual void OnInstall(int task_id, int code) = 0;

 protected:
  ~QivNotifyHandler() = default;
};

// How an installer is run: what RunExe does, with a stop.
struct InstallerRun {
  int code = 0;          // the exit code; -1 when the file could not be opened or run
  bool stopped = false;  // ended by CancelInstall or the time limit before it finished
};
using InstallerRunner =
    std::function<InstallerRun(const std::wstring& path, const std::wstring& params, const platform::Event& stop,
                               uint32_t limit_ms)>;

// What the orchestrator asks the machine and the network while it builds
// the task list; the real answers unless a test gives its own.
struct SetupProbes {
  std::function<bool()> is64_system;
  std::function<bool(const std::wstring& required, const std::wstring& config_folder)> dotnet_ready;
  std::function<bool()> companion_installed;
  std::function<int64_t(const std::wstring& url)> remote_file_size;
  std::function<std::optional<uint64_t>(const std::string& path)> free_bytes;
  std::function<std::vector<std::string>()> fixed_drives;
  std::function<ProgramFilesFolders()> program_files;
  // The real probes.
  static SetupProbes System();
};

class QivMgr : public ns_VDL::IDownloaderManagerCallBack {
 public:
  static QivMgr& Get();

  // With the engine's own DownloaderManager, or the downloader given.
  QivMgr();
  explicit QivMgr(std::unique_ptr<ns_VDL::IDownloaderManager> downloader);
  ~QivMgr();
  QivMgr(const QivMgr&) = delete;
  QivMgr& operator=(const QivMgr&) = delete;

  // ---- configuration, filled at start-up ----------------------------------
  bool fork = false;
  ProductConfig product;
  ServerConfig server;
  RunConfig run_config;
  std::wstring config_folder;    // ends with "/"; may move to another drive (PrepareDown)
  std::wstring run_config_path;  // config folder + "QIV_DOWNTASK_" + ProductID + ".xml"
  HostInfo host;
  uint32_t main_hwnd = 0;
  AnalyticsEndpoints endpoints;  // where the track id is asked (product XML)
  std::string own_exe_path;      // the program a fork instance runs; empty: this executable
  std::wstring fork_switches;    // switches added to the fork instance's ("Unattended=1")
  SetupProbes probes = SetupProbes::System();
  CurlLimits server_limits;      // the runtime XML request

  // ---- effective values, set by PrepareDown --------------------------------
  std::wstring banner_url;
  std::wstring thanks_url;
  std::wstring license_url;
  std::wstring install_root;     // program-files folder of the package bitness, ends with "/"
  std::wstring languages;
  int32_t install_time = 240;    // seconds
  std::wstring dotnet_minver;
  std::wstring dotnet_url;

  // ---- the run -------------------------------------------------------------
  // The runtime configuration (two attempts 500 ms apart), then the task
  // list and the effective values. Logs "[INFO] %d - PrepareDown".
  void PrepareDown();
  // The part of PrepareDown after the runtime configuration.
  void PrepareFromConfigs();

  // A dependent is marked for the fork instance and this is not it.
  bool HasForkDependents() const;
  // A dependent with the companion's product number is marked for the fork instance.
  bool HasForkCompanion() const;

  // Install folders, executable paths and installer command lines of every
  // entry (see app/install_para.h), with the installer language code.
  void BuildInstallPara(const std::wstring& lang_code);
  // Hands every entry of `kind` to the engine; `Status` becomes "1". An
  // entry whose address is not a web address, or that the engine refuses,
  // fails at once with code 5, reported like any failed download.
  void StartDownTask(TaskKind kind);
  // Installs what of `kind` is downloaded (once each); true when every entry
  // of that kind is settled (also when there is none).
  bool InstallTask(TaskKind kind);
  // Starts one entry's download again (its digests dropped, so an installer
  // that arrives differently is taken as it is).
  void RetryDownTask(int task_id);
  // Raises the entry's retry count (the window queues it for a retry); the
  // new count, 0 without such an entry.
  int32_t AddRetry(int task_id);
  void StopAllTasks();
  // Writes the run's stage fields into the tracking record; true when the
  // task list holds a task.
  bool FillTrackFields();
  // The same on the crash path: locks are only tried for a while.
  bool FillTrackFieldsOnCrash();
  // Starts the fork instance once (see the .cpp for the conditions).
  void ForkInstallDependent();

  // Ends the installer running now (and keeps InstallTask from starting
  // another): it is stopped, its entry stays "installing" with code -1,
  // its file is kept and no OnInstall follows.
  void CancelInstall();
  // Whether an installer was stopped that way.
  bool InstallStopped() const { return install_stopped_.load(); }
  // An installer that has not ended after this long is stopped the same
  // way; 0 (the default) waits as long as it runs.
  void SetInstallerTimeLimit(uint32_t limit_ms) { installer_limit_ms_ = limit_ms; }

  // ---- the task list --------------------------------------------------------
  std::vector<DownloadTaskEntry> Tasks() const;
  std::optional<DownloadTaskEntry> Task(int task_id) const;
  size_t TaskCount() const;
  // Tests: the list as given, without PrepareDown.
  void SetTasksForTesting(std::vector<DownloadTaskEntry> tasks);
  // Tests: the configuration and the run back to their first state (the
  // tasks are stopped and the list emptied; the downloader stays).
  void ResetForTesting();

  void SetNotifyHandler(QivNotifyHandler* handler) { notify_.store(handler); }
  void SetInstallerRunner(InstallerRunner runner) { runner_ = std::move(runner); }
  bool HasForkDependentsFlag() const { return has_fork_dependents_; }
  ns_VDL::IDownloaderManager* downloader() { return downloader_.get(); }

  // ---- IDownloaderManagerCallBack -------------------------------------------
  void OnFileName(int task_id, const wchar_t* name) override;
  void OnFileSize(int task_id, int64_t size) override;
  void OnProgress(int task_id, int64_t downloaded, int64_t size, int32_t speed) override;
  void OnTaskFinished(int task_id) override;
  void OnFailed(int task_id, int code) override;
  void OnSegmentEvent(int task_id, int segment, int kind, int64_t value) override;
  void OnStarted(int task_id) override;

 private:
  void AddDotNetTask();
  void BuildProductAndDepentTask();
  // Sums over the list; calls OnDownProgress. Must not hold the task lock.
  void ReportProgress();
  void Fail(int task_id, int code);
  void AddToEngine(const DownloadTaskEntry& e);
  DownloadTaskEntry* Find(int task_id);  // under tasks_lock_
  void WriteTrackFields(bool crash_path);

  mutable std::mutex tasks_lock_;
  std::vector<DownloadTaskEntry> tasks_;
  // Finished downloads whose version is still being read (under tasks_lock_).
  // The fork instance takes the product's version from its entry, so "every
  // download is in" also waits for these: a download ending on another
  // thread while the product's version is read must not start it early.
  int versions_pending_ = 0;
  bool has_fork_dependents_ = false;
  std::atomic<QivNotifyHandler*> notify_{nullptr};
  InstallerRunner runner_;
  platform::Event install_stop_{true, false};
  std::atomic<bool> install_stopped_{false};
  std::atomic<uint32_t> installer_limit_ms_{0};
  std::atomic<bool> fork_started_{false};
  platform::Process fork_process_;
  // Last: destroyed first, so no callback arrives into a half-destroyed manager.
  std::unique_ptr<ns_VDL::IDownloaderManager> downloader_;
};
