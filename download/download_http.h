// Segment workers: one byte range of one remote file, fetched over HTTP on
// the worker's own thread and written straight into the shared partial file
// at the range's offsets (pwrite, no shared file position). "https://"
// addresses are fetched over TLS (port 443 unless named), peer and host name
// verified; every other scheme is plain HTTP (port 80 unless named). Every
// request goes the way connection_route.h plans it: directly or through
// the proxy the environment names.
//
// CDownloadBase holds the machinery (file, thread, retries, receive loop,
// counters); CDownloadHttp adds the HTTP part (request text, response
// parsing, redirects, the size probe and the resume test). The download
// manager owns one information worker (segment index -1, no thread of its
// own) and an array of range workers.
//
// A worker reports only to the IWorkerSink it was made with (its download
// manager): events for the task's owner, and the bytes it has written.
//
// Lifetime: workers are held through shared pointers and a running worker
// thread keeps its own worker and its sink alive, so a thread that overruns
// its stop limit and is abandoned never touches freed memory. Stop() wakes
// a blocked worker by shutting its socket down.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "download/connection_route.h"
#include "download/customize_socket.h"
#include "download/file_helpers.h"
#include "support/http_text.h"
#include "download/worker_sink.h"
#include "platform/sync/sync.h"

// The downloader reads URLs with ReadUrl (support/url_reader.h): any scheme
// is taken; "https" means TLS on the named port or 443, anything else plain
// HTTP on the named port or 80.

// "base.ext" of the url's path ("%20" -> " ", "%2B" -> "+").
std::wstring RemoteFileNameOfPath(const std::wstring& path);

class CDownloadBase : public std::enable_shared_from_this<CDownloadBase> {
 public:
  static constexpr int kReceiveChunk = 20480;
  static constexpr int kSaveBufferSize = 409600;
  static constexpr int kSaveThreshold = 368640;  // 0x5A000
  // Received bytes are written at the latest this long after they arrived,
  // so that a slow connection keeps the file (and the resume record that
  // follows it) current: a killed process loses about this much transfer.
  static constexpr uint64_t kHoldLimitMs = 100;
  static constexpr int kAttempts = 10;
  static constexpr size_t kThreadStack = 8388608;
  static constexpr int kMaxRedirects = 10;
  // The header block of an answer must arrive within this (16 s, the time
  // a stalled body gets); tests shorten it.
  static void SetHeaderLimitForTesting(int limit_ms);

  // `index`: position in the manager's worker array, -1 for the information
  // worker. `sink` may be null (no events, no data reports).
  CDownloadBase(int index, IWorkerSink* sink);
  virtual ~CDownloadBase();
  CDownloadBase(const CDownloadBase&) = delete;
  CDownloadBase& operator=(const CDownloadBase&) = delete;

  virtual bool OpenConnection();
  virtual bool StartSegment(int64_t start, int64_t length, int64_t downloaded);
  virtual bool GetRemoteInfo() { return true; }
  virtual bool DownloadOnce();
  virtual bool ReceiveToFile(CCustomizeSocket* socket, const char* first, int count);

  bool SetUrl(const wchar_t* url);
  void Stop();
  void Reset();

  // Counters, each under its own lock.
  int64_t GetDownloaded();
  int64_t GetLength();
  int32_t GetBuffered();
  // length - (downloaded + received but not yet written)
  int64_t GetRemaining();
  // Cuts the tail off this worker's range for an idle worker, atomically
  // with the receive loop (StealAmount of the remaining bytes). The amount
  // taken; the length is lowered by it. Posts nothing: the caller sends the
  // new length with PostLength once the range has its new holder.
  int64_t TakeTail(bool running_donor, int64_t minimum);
  void PostLength();
  // As Reset, for a worker whose thread has ended and that StartSegment
  // will give the range [start, start + length): its remaining count holds
  // the range from now on. Posts nothing.
  void ReserveRange(int64_t start, int64_t length);
  bool IsRunning() const;
  bool HasThread() const {
    std::lock_guard<std::mutex> g(thread_lock_);
    return thread_ != nullptr;
  }
  void CloseThread();  // joins an ended thread and forgets it

  int index() const { return index_; }
  // The partial file this worker writes (shared with the manager, which
  // holds its lock).
  void SetFile(std::shared_ptr<PartialFile> file) { file_ = std::move(file); }
  // The range is all in the file.
  bool complete() const { return complete_.load(); }
  void MarkComplete() { complete_ = true; }
  bool support_resume() const { return support_resume_; }
  int64_t file_size() const { return file_size_.load(); }
  // True when the server named the size (a "content-length:" header, or a
  // 416 answer to an open range that gives the size as 0).
  bool size_known() const { return size_known_.load(); }
  // The server sent more body bytes than the range asked for.
  bool overran() const { return overran_.load(); }
  int64_t start() const { return start_.load(); }
  const std::wstring& redirected_url() const { return redirected_url_; }
  // The size of the whole file (range answers are checked against it).
  void SetFileSize(int64_t size) { file_size_ = size; }
  // A range request was answered with the whole file: the server ignores ranges.
  bool ranges_ignored() const { return ranges_ignored_.load(); }
  // Why this worker stopped trying for good (a refusing proxy, an unusable
  // proxy setting, a refused certificate); kNone while another attempt may
  // help.
  RouteFailure final_failure() const { return final_failure_.load(); }
  // A thread that ends signals this (the manager's wait for its workers).
  void SetEndSignal(std::shared_ptr<platform::Event> signal) { end_signal_ = std::move(signal); }

 protected:
  void ThreadMain();
  // Reads `url` into scheme, host, port and path (the named port, else 443
  // for https and 80 for anything else).
  bool ReadTarget(const std::wstring& url);
  // Plans the route of the next request (route_); false when it cannot be
  // planned (final, logged).
  bool PlanConnection();
  // Records a failure that ends this worker's attempts.
  void FailForGood(RouteFailure failure);
  // The port the Host header leaves out (443 for https, else 80).
  uint16_t DefaultPort() const { return scheme_ == L"https" ? 443 : 80; }
  int64_t WriteData(const char* bytes, int64_t n);
  bool PrepareFile();
  void ReleaseAddressOf();
  void PostSegment(ns_VDL::SegmentKind kind, int64_t value);
  void PostTaskEvent(ns_VDL::EngineEvent event);
  DownloadNoteBook* notes() const { return sink_ ? sink_->NoteBook() : nullptr; }
  std::unique_ptr<platform::Thread> TakeThread();

  const int index_;
  IWorkerSink* const sink_;
  platform::Event stop_{true, false};
  CCustomizeSocket socket_;
  std::wstring url_;
  std::wstring redirected_url_;
  std::shared_ptr<PartialFile> file_;
  bool support_resume_ = false;
  mutable std::mutex thread_lock_;  // guards thread_ (read by other threads)
  std::unique_ptr<platform::Thread> thread_;
  std::atomic<int64_t> file_size_{-1};
  std::atomic<bool> size_known_{false};
  std::atomic<bool> overran_{false};
  int64_t requested_ = -1;  // bytes the last range request asked for (-1: open end)
  int64_t asked_first_ = 0;  // the last request's range (asked_last_ -1: open end)
  int64_t asked_last_ = -1;
  std::atomic<bool> refused_{false};  // the answer broke the protocol: no more attempts
  std::atomic<bool> ranges_ignored_{false};
  std::atomic<int64_t> start_{0};
  std::mutex lock_length_;
  int64_t length_ = 0;
  int64_t claimed_ = 0;  // downloaded + buffered, under lock A with the length
  std::mutex lock_buffered_;
  int32_t buffered_ = 0;
  std::mutex lock_downloaded_;
  int64_t downloaded_ = 0;
  std::wstring referer_;
  std::wstring user_agent_;
  std::wstring scheme_;
  std::wstring host_;
  std::wstring path_;
  uint16_t port_ = 80;
  Route route_;               // of the current request
  bool route_ready_ = false;  // route_ was planned for the current host
  std::atomic<RouteFailure> final_failure_{RouteFailure::kNone};
  std::atomic<bool> complete_{false};
  uint32_t picked_ip_ = 0;  // the registry address this connection uses
  std::shared_ptr<platform::Event> end_signal_;
};

class CDownloadHttp : public CDownloadBase {
 public:
  CDownloadHttp(int index, IWorkerSink* sink) : CDownloadBase(index, sink) {}

  bool GetRemoteInfo() override;
  bool DownloadOnce() override;
  bool FetchRemoteInfo();
  std::wstring RemoteFileName() const { return RemoteFileNameOfPath(path_); }

 private:
  std::wstring BuildRangeRequest(int64_t first, int64_t last);
  // True and `response` set; body bytes after the blank line copied into
  // `body` (at most *size, *size becomes the count) when given.
  bool SendRequest(const std::wstring& request, std::wstring* response, char* body, int* size);
  bool ParseRangeResponse(const std::wstring& response, bool* redirect);
  bool RequestRange(char* body, int* size);
  bool CheckResumeSupport();
  // Follows a location: true when host, port and path now name the target.
  bool FollowLocation(const std::wstring& response, bool resume_probe);
  // A range worker's check of a 2xx answer: only the range asked for.
  bool AcceptBody(int code, const std::optional<ContentRange>& range, const std::optional<int64_t>& length);
  void PostRemoteInfo(int64_t size);
};
