/*
 * Keeps a list of download tasks, each node owning one CDownloadManager, and turns the interface
 * calls into start, stop, resume and delete on those managers. tasks_->lock guards the node list
 * and the current task. view_ is a copy of the list, guarded by view_lock_ and republished after
 * every change to the list, so GetTaskInfo and TaskManagerOf can read it without waiting on the
 * list lock. Engine events go through Notify: to a window, as a queued event plus a posted message
 * that TakeEvent drains, or else straight to the owner's callback.
 */
#include "download/downloader_manager.h"

#include <algorithm>

#include "support/http_text.h"
#include "platform/clock/clock.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"

namespace ns_VDL {

namespace {
// Keeps at most chars - 1 characters, and a null text gives an empty string; with chars 4,
// "abcdef" becomes "abc".
std::wstring Cut(const wchar_t* text, size_t chars) {
  std::wstring s = text ? text : L"";
  if (s.size() > chars - 1) s.resize(chars - 1);
  return s;
}

// Copies at most chars - 1 characters and always writes the terminating zero, so out must hold
// chars wide characters.
void CopyInto(wchar_t* out, size_t chars, const std::wstring& text) {
  size_t n = std::min(text.size(), chars - 1);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
  out[n] = L'\0';
}

// Holds the list lock for one interface operation and clears the
// availability flag while it runs, so that GetTaskInfo answers at once.
class Unavailable {
 public:
  // The flag is cleared before the lock is sought, so a GetTaskInfo made while this waits for the
  // lock already returns false instead of blocking.
  explicit Unavailable(CTaskManager* tasks) : tasks_(tasks) {
    tasks_->available = false;
    guard_ = std::unique_lock<std::mutex>(tasks_->lock);
  }
  // The lock is released before the flag is set again.
  ~Unavailable() {
    guard_.unlock();
    tasks_->available = true;
  }

 private:
  CTaskManager* tasks_;
  std::unique_lock<std::mutex> guard_;
};
}  // namespace

// Linear search that returns the first node with the id; callers hold the list lock.
CTaskManager::TaskNode* CTaskManager::Find(int task_id) {
  for (auto& n : nodes) {
    if (n->task_id == task_id) return n.get();
  }
  return nullptr;
}

DownloaderManager::DownloaderManager() : tasks_(std::make_unique<CTaskManager>(this)) {}

DownloaderManager::~DownloaderManager() {
  if (GetTaskCount() > 0) DeleteAllTasks();
}

// Order matters: the task enters kStopped first so no event reaches the owner, then its threads
// are stopped, then the observer is detached, waiting for calls under way, and only then is the
// reference dropped. A node without a manager is left alone.
void DownloaderManager::DestroyTask(CTaskManager::TaskNode* node) {
  if (!node->manager) return;
  node->manager->SetRunning(false);
  node->manager->StopDownload();
  node->manager->DetachObserver();
  node->manager.reset();
}

// Copies the shared pointers, so a node erased from the list stays alive as long as a reader of
// the old view holds it.
void DownloaderManager::PublishView() {
  std::lock_guard<std::mutex> g(view_lock_);
  view_ = tasks_->nodes;
}

// Returns true whether or not a task has the id.
bool DownloaderManager::StopTask(int task_id) {
  if (!tasks_) return false;
  Unavailable hold(tasks_.get());
  if (CTaskManager::TaskNode* node = tasks_->Find(task_id)) {
    node->manager->SetRunning(false);
    node->manager->StopDownload();
  }
  return true;
}

// SetRunning(true) lets a stopped task leave kStopped; if its main thread still runs, nothing more
// is needed, otherwise it starts again without force.
bool DownloaderManager::ResumeTask(int task_id) {
  if (!tasks_) return false;
  Unavailable hold(tasks_.get());
  CTaskManager::TaskNode* node = tasks_->Find(task_id);
  if (!node) return false;
  node->manager->SetRunning(true);
  switch (node->manager->RecreateStopEvent()) {
    case CDownloadManager::StopEventState::kStillRunning:
      return true;
    case CDownloadManager::StopEventState::kFailed:
      return false;
    case CDownloadManager::StopEventState::kCreated:
      break;
  }
  return node->manager->Start(node->save_folder, node->url, node->file_name, node->task_id, false);
}

int DownloaderManager::AddTask(const wchar_t* url, const wchar_t* save_folder, const wchar_t* file_name, int task_id,
                               const wchar_t* version, const wchar_t* md5_list, bool force,
                               const wchar_t* sha256) {
  // DeleteTask takes the list lock itself, so it runs before the guard below; any task with the
  // same id is replaced.
  if (!url || !tasks_) return -1;
  DeleteTask(task_id);
  std::lock_guard<std::mutex> guard(tasks_->lock);
  auto manager = std::make_shared<CDownloadManager>();
  manager->SetObserver(tasks_->observer());
  manager->SetVerify(true);
  std::wstring md5 = md5_list ? md5_list : L"";
  // Only ASCII lower-case letters are turned to upper case.
  for (wchar_t& c : md5) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  manager->SetMd5List(md5);
  manager->SetSha256(sha256 ? sha256 : L"");
  manager->SetVersion(version ? version : L"");
  auto node = std::make_shared<CTaskManager::TaskNode>();
  node->manager = manager;
  node->task_id = task_id;
  manager->SetTaskId(task_id);
  node->url = Cut(url, CTaskManager::kUrlChars);
  if (save_folder) {
    node->save_folder = Cut(save_folder, CTaskManager::kFolderChars);
  } else {
    std::string temp = platform::TempFolder();
    // Without a temp folder the node still joins the list, but -1 is returned and nothing starts.
    if (temp.empty()) {
      tasks_->nodes.push_back(std::move(node));
      PublishView();
      return -1;
    }
    node->save_folder = Cut(platform::Utf8ToWideString(temp).c_str(), CTaskManager::kFolderChars);
  }
  node->file_name = Cut(file_name, CTaskManager::kNameChars);
  tasks_->nodes.push_back(node);
  PublishView();
  bool started = manager->Start(node->save_folder, node->url, node->file_name, task_id, force);
  // The new manager becomes current even when Start failed.
  tasks_->current = manager;
  return started ? task_id : -1;
}

// Returns true whether or not the id was found; DestroyTask runs while the list lock is held.
bool DownloaderManager::DeleteTask(int task_id) {
  if (!tasks_) return false;
  Unavailable hold(tasks_.get());
  auto& nodes = tasks_->nodes;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i]->task_id != task_id) continue;
    std::shared_ptr<CTaskManager::TaskNode> node = nodes[i];
    nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
    PublishView();
    DestroyTask(node.get());
    // Current becomes the node that moved into the erased slot, or the new last one; erasing index
    // 2 of three nodes makes nodes[1] current.
    if (nodes.empty()) {
      tasks_->current.reset();
    } else if (i < nodes.size()) {
      tasks_->current = nodes[i]->manager;
    } else {
      tasks_->current = nodes[i - 1]->manager;
    }
    break;
  }
  return true;
}

bool DownloaderManager::CancelTask(int task_id) { return DeleteTask(task_id); }

bool DownloaderManager::DeleteAllTasks() {
  if (!tasks_) return false;
  {
    std::lock_guard<std::mutex> g(tasks_->lock);
    // An empty list returns false before the list is made unavailable.
    if (tasks_->nodes.empty()) return false;
  }
  Unavailable hold(tasks_.get());
  std::vector<std::shared_ptr<CTaskManager::TaskNode>> nodes;
  nodes.swap(tasks_->nodes);
  PublishView();
  // Every task is stopped before any is torn down, so none sends events while the others are being
  // destroyed one by one.
  for (auto& n : nodes) n->manager->SetRunning(false);
  for (auto& n : nodes) DestroyTask(n.get());
  tasks_->current.reset();
  return true;
}

int DownloaderManager::GetTaskCount() {
  if (!tasks_) return 0;
  std::lock_guard<std::mutex> g(tasks_->lock);
  return static_cast<int>(tasks_->nodes.size());
}

bool DownloaderManager::GetTaskInfo(int task_id, TaskInfo* info) {
  if (!info || !tasks_) return false;
  // Never waits behind a stop, resume or delete: the list's view has its
  // own short lock.
  if (!tasks_->available) return false;
  std::lock_guard<std::mutex> g(view_lock_);
  const CTaskManager::TaskNode* node = nullptr;
  // When several nodes share the id, the last one wins.
  for (const auto& n : view_) {
    if (n->task_id == task_id) node = n.get();
  }
  if (!node || !node->manager) return false;
  CDownloadManager::Progress p = node->manager->ProgressSnapshot();
  // Speed is bytes written per whole second since the start: 5,000,000 bytes after 2,500 ms gives
  // 2 seconds and 2,500,000; under one second it is 0.
  uint64_t elapsed = platform::TickCount64() - p.start_tick;
  info->task_id = task_id;
  if (p.size > 0 && p.downloaded >= 0) {
    uint64_t seconds = elapsed / 1000;
    info->size = p.size;
    info->downloaded = p.downloaded;
    info->speed = seconds == 0 ? 0 : static_cast<int32_t>(p.bytes_written / static_cast<int64_t>(seconds));
    CopyInto(info->url, 512, node->url);
    CopyInto(info->save_folder, 512, node->save_folder);
    CopyInto(info->file_name, 1024, node->file_name);
  } else {
    info->size = -1;
    info->downloaded = -1;
  }
  return true;
}

std::wstring DownloaderManager::GetResumeFilePath() {
  if (!tasks_) return std::wstring();
  std::lock_guard<std::mutex> g(tasks_->lock);
  return tasks_->current ? tasks_->current->GetResumeFilePath() : std::wstring();
}

std::shared_ptr<CDownloadManager> DownloaderManager::TaskManagerOf(int task_id) {
  std::lock_guard<std::mutex> g(view_lock_);
  for (const auto& n : view_) {
    if (n->task_id == task_id) return n->manager;
  }
  return nullptr;
}

// Setting a callback clears the window target, and SetNotifyWindow clears the callback, so only
// one target is in use at a time.
void DownloaderManager::SetCallBack(IDownloaderManagerCallBack* callback) {
  std::lock_guard<std::mutex> g(target_lock_);
  window_ = 0;
  message_ = 0;
  callback_ = callback;
}

void DownloaderManager::SetNotifyWindow(platform::HWND window, uint32_t message) {
  std::lock_guard<std::mutex> g(target_lock_);
  callback_ = nullptr;
  window_ = window;
  message_ = message;
}

bool DownloaderManager::TakeEvent(EngineEvent* event) {
  std::lock_guard<std::mutex> g(target_lock_);
  // The queue is read in order through a head index, and each event is moved out.
  if (queue_head_ >= queue_.size()) return false;
  *event = std::move(queue_[queue_head_++]);
  if (queue_head_ == queue_.size()) {
    queue_.clear();  // keeps its capacity: no allocation per event once warm
    queue_head_ = 0;
  }
  return true;
}

namespace {
// One event as the owner's callback.
struct CallBackCall {
  IDownloaderManagerCallBack* callback;
  const EngineEvent& event;
  void operator()(const FileNameEvent& e) const {
    // A file name event with an empty name is not passed on.
    if (!e.name.empty()) callback->OnFileName(event.task_id, e.name.c_str());
  }
  void operator()(const FileSizeEvent& e) const { callback->OnFileSize(event.task_id, e.size); }
  void operator()(const ResultEvent& e) const {
    if (e.code == 0) {
      callback->OnTaskFinished(event.task_id);
    } else {
      callback->OnFailed(event.task_id, e.code);
    }
  }
  void operator()(const ProgressEvent& e) const {
    callback->OnProgress(event.task_id, e.downloaded, e.size, e.speed);
  }
  void operator()(const SegmentEvent& e) const {
    callback->OnSegmentEvent(event.task_id, event.segment, e.kind, e.value);
  }
  void operator()(const StartedEvent&) const { callback->OnStarted(event.task_id); }
};
}  // namespace

void DownloaderManager::Notify(const EngineEvent& event) {
  IDownloaderManagerCallBack* callback;
  {
    std::lock_guard<std::mutex> g(target_lock_);
    // The window is used only when both the window and the message are non-zero.
    if (window_ && message_) {
      queue_.push_back(event);
      // When the post fails, the event just queued is removed again.
      if (!platform::PostMessage(window_, message_, 0, 0)) queue_.pop_back();  // the window is gone
      return;
    }
    callback = callback_;
  }
  // The callback runs outside target_lock_, so it may call TakeEvent or SetCallBack without
  // deadlocking.
  if (callback) std::visit(CallBackCall{callback, event}, event.what);
}

}  // namespace ns_VDL
