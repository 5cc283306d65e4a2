/*
 * Runs the HTTP side of a download. CDownloadBase owns one worker's byte range, thread, socket and
 * picked CDN address. Its range is start_ plus length_, and claimed_ and downloaded_ count
 * received and written bytes, each guarded by its own lock. It writes the bytes it receives into
 * the file at start_ + downloaded_. CDownloadHttp builds range requests, reads and judges the
 * answer heads and follows redirects. The examination (index_ -1, FetchRemoteInfo) registers the
 * host, asks for an open range from byte 0 to learn the size, then checks whether a two-byte range
 * comes back. StartSegment starts a worker thread that runs DownloadOnce up to kAttempts times,
 * opening a fresh connection for every request and streaming the body through ReceiveToFile.
 */
#include "download/download_http.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "support/simple_log.h"
#include "download/address_registry.h"
#include "download/file_helpers.h"
#include "support/http_text.h"
#include "download/segment_plan.h"
#include "support/url_reader.h"
#include "platform/clock/clock.h"
#include "platform/net/net.h"
#include "platform/text/text.h"
#include "report/track_state.h"

namespace {
// Time limit in milliseconds for the whole answer head of one request. It is atomic because worker
// threads read it while tests may change it.
std::atomic<int> g_header_limit_ms{16000};
const wchar_t kUserAgent[] = L"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)";

}  // namespace

// The last path part with its extension, with only "%20" and "%2B" decoded: base "My%20File" and
// ext "zip" give "My File.zip". The result is empty when the path cannot be split.
std::wstring RemoteFileNameOfPath(const std::wstring& path) {
  std::wstring folder, base, ext;
  if (!SplitPathName(path, &folder, &base, &ext)) return std::wstring();
  std::wstring name = ext.empty() ? base : base + L"." + ext;
  ReplaceAll(name, L"%20", L" ");
  ReplaceAll(name, L"%2B", L"+");
  return name;
}

// ---------------------------------------------------------------------------
// CDownloadBase

void CDownloadBase::SetHeaderLimitForTesting(int limit_ms) { g_header_limit_ms = limit_ms; }

CDownloadBase::CDownloadBase(int index, IWorkerSink* sink) : index_(index), sink_(sink), user_agent_(kUserAgent) {}

// Stop sets the stop event, wakes the socket and ends the thread, so no worker outlives its object
// through this path.
CDownloadBase::~CDownloadBase() {
  Stop();
}

bool CDownloadBase::SetUrl(const wchar_t* url) {
  if (!url) {
    QLOG("[ERROR] %d - download url is empty.");
    return false;
  }
  // Blank-only URLs fail the same way as null ones; the trimmed URL is stored even when parsing it
  // fails.
  std::wstring trimmed = TrimBlanks(url);
  if (trimmed.empty()) {
    QLOG("[ERROR] %d - download url is Empty.");
    return false;
  }
  url_ = trimmed;
  return ReadTarget(url_);
}

bool CDownloadBase::ReadTarget(const std::wstring& url) {
  UrlParts parts;
  if (!ReadUrl(url, &parts)) return false;
  scheme_ = parts.scheme;
  host_ = parts.host;
  // The route must be planned again, because the scheme or host may have changed and the proxy
  // choice depends on both.
  route_ready_ = false;
  // Without an explicit port, https uses 443 and everything else uses 80.
  port_ = parts.PortOr(scheme_ == L"https" ? 443 : 80);
  path_ = parts.path;
  return true;
}

bool CDownloadBase::PlanConnection() {
  route_ready_ = PlanRoute(scheme_, host_, &route_);
  if (route_ready_) return true;
  // The variable that named the unusable proxy goes into the notes. The failure is final because
  // no retry changes the environment variable.
  if (notes()) notes()->ProxySetting(route_.variable);
  FailForGood(RouteFailure::kProxyAddress);
  return false;
}

// refused_ stops ThreadMain's retries, and final_failure_ stops FetchRemoteInfo's attempts.
void CDownloadBase::FailForGood(RouteFailure failure) {
  final_failure_ = failure;
  refused_ = true;
}

int64_t CDownloadBase::GetDownloaded() {
  std::lock_guard<std::mutex> g(lock_downloaded_);
  return downloaded_;
}
int64_t CDownloadBase::GetLength() {
  std::lock_guard<std::mutex> g(lock_length_);
  return length_;
}
int32_t CDownloadBase::GetBuffered() {
  std::lock_guard<std::mutex> g(lock_buffered_);
  return buffered_;
}
// The part of the range not yet claimed by a receive. Bytes still in the receive buffer already
// count as claimed.
int64_t CDownloadBase::GetRemaining() {
  std::lock_guard<std::mutex> g(lock_length_);
  return length_ - claimed_;
}

// Shrinks this range's end so another worker can take the tail. length_ and claimed_ share a lock
// with the receive loop's clamp, so no byte is both given away and received: with length_ 1000,
// claimed_ 400 and an amount of 300, length_ becomes 700 and this worker stops there.
int64_t CDownloadBase::TakeTail(bool running_donor, int64_t minimum) {
  std::lock_guard<std::mutex> g(lock_length_);
  int64_t amount = StealAmount(length_ - claimed_, running_donor, minimum);
  if (amount <= 0) return 0;
  length_ -= amount;
  return amount;
}

void CDownloadBase::PostLength() { PostSegment(ns_VDL::SegmentKind::kLength, GetLength()); }

// Reset joins any old thread and zeroes the counters before the new range is set.
void CDownloadBase::ReserveRange(int64_t start, int64_t length) {
  Reset();
  start_ = start;
  std::lock_guard<std::mutex> g(lock_length_);
  length_ = length;
}

bool CDownloadBase::IsRunning() const {
  std::lock_guard<std::mutex> g(thread_lock_);
  return thread_ && thread_->Running();
}

// Moved out under the lock, so only one caller ever joins or detaches a given thread.
std::unique_ptr<platform::Thread> CDownloadBase::TakeThread() {
  std::lock_guard<std::mutex> g(thread_lock_);
  return std::move(thread_);
}

void CDownloadBase::CloseThread() {
  std::unique_ptr<platform::Thread> thread = TakeThread();
  if (!thread) return;
  // A thread cannot join itself, so the worker ending its own range detaches instead.
  if (thread->Id() == platform::CurrentThreadId()) {
    thread->Detach();
  } else {
    thread->Join();
  }
}

void CDownloadBase::PostSegment(ns_VDL::SegmentKind kind, int64_t value) {
  // Nothing is posted without a sink or while the sink is inactive.
  if (!sink_ || !sink_->SinkActive()) return;
  ns_VDL::EngineEvent event;
  event.segment = index_;
  event.what = ns_VDL::SegmentEvent{kind, value};
  sink_->PostMessage(std::move(event));
}

void CDownloadBase::PostTaskEvent(ns_VDL::EngineEvent event) {
  if (!sink_ || !sink_->SinkActive()) return;
  // Segment -1 marks task-level events such as file name and size.
  event.segment = -1;
  sink_->PostMessage(std::move(event));
}

void CDownloadBase::ReleaseAddressOf() {
  // Zeroed after the release, so the registry's use count drops once per pick even when this is
  // called again.
  if (picked_ip_ != 0) {
    ReleaseAddress(picked_ip_, host_);
    picked_ip_ = 0;
  }
}


void CDownloadBase::Stop() {
  // The stop event is set first so loops see it. Shutdown then wakes a blocked socket wait, and
  // only after that is the thread ended, with up to 1000 ms.
  stop_.Set();
  socket_.Shutdown();
  std::unique_ptr<platform::Thread> thread = TakeThread();
  if (thread) {
    if (thread->Id() == platform::CurrentThreadId()) {
      thread->Detach();  // a worker that ends its own manager: it is leaving anyway
    } else {
      StopThread(thread.get(), 1000);
    }
  }
}

void CDownloadBase::Reset() {
  // The old worker is joined before the counters are zeroed, so it cannot write into the new
  // range.
  CloseThread();
  start_ = 0;
  {
    std::lock_guard<std::mutex> g(lock_length_);
    length_ = 0;
    claimed_ = 0;
  }
  {
    std::lock_guard<std::mutex> g(lock_buffered_);
    buffered_ = 0;
  }
  {
    std::lock_guard<std::mutex> g(lock_downloaded_);
    downloaded_ = 0;
  }
  complete_ = false;
  overran_ = false;
}

bool CDownloadBase::OpenConnection() {
  if (host_.empty()) return false;
  // An unusable proxy setting fails here; https never falls back to a direct connection.
  if (!route_ready_ && !PlanConnection()) return false;  // never a plain connection for https by default
  // The previous address is given back before a new one is picked, so use counts stay balanced
  // across reconnects.
  ReleaseAddressOf();
  // Through a proxy the proxy picks the server's address.
  uint32_t ip = route_.via_proxy ? 0 : PickAddress(host_);
  // PickAddress gives 0 for a host with no table, and then OpenRoute connects by name with nothing
  // to release later.
  if (ip != 0) picked_ip_ = ip;
  RouteFailure failure = OpenRoute(&socket_, route_, host_, port_, ip, notes());
  // Final route failures also end the thread's retries through refused_.
  if (IsFinal(failure)) FailForGood(failure);
  return failure == RouteFailure::kNone;
}

bool CDownloadBase::StartSegment(int64_t start, int64_t length, int64_t downloaded) {
  QLOG("[INFO] %d - download: start_pos=[%lld], will_download=[%lld], downloaed=[%lld]",
       static_cast<long long>(start), static_cast<long long>(length), static_cast<long long>(downloaded));
  // An empty range is complete at once and starts no thread.
  if (length == 0) {
    complete_ = true;
    return true;
  }
  CloseThread();
  start_ = start;
  int64_t size = file_size_.load();
  // A range longer than a known file size is cut to that size.
  if (size > 0 && length > size) length = size;
  {
    std::lock_guard<std::mutex> g(lock_length_);
    length_ = length;
    // Bytes already written on resume count as claimed; a negative count is taken as 0.
    claimed_ = std::max<int64_t>(downloaded, 0);
  }
  PostSegment(ns_VDL::SegmentKind::kLength, length);
  {
    std::lock_guard<std::mutex> g(lock_downloaded_);
    downloaded_ = downloaded;
  }
  complete_ = false;
  // Refusal, final failure and the stop event are cleared, so a restarted worker can try again.
  refused_ = false;
  final_failure_ = RouteFailure::kNone;
  stop_.Reset();
  // The thread holds the object and, through KeepSinkAlive, the sink until ThreadMain returns; the
  // object must already be owned by a shared_ptr.
  auto self = shared_from_this();
  std::shared_ptr<void> keep_sink = sink_ ? sink_->KeepSinkAlive() : nullptr;
  auto thread = std::make_unique<platform::Thread>();
  bool ok = thread->Start(
      [self, keep_sink] {
        self->ThreadMain();
        if (auto signal = self->end_signal_) signal->Set();
      },
      kThreadStack);
  // When the start fails, thread_ stays empty and IsRunning() reports false.
  if (!ok) {
    QLOG("[ERROR] %d - create download thread failed!");
    return false;
  }
  {
    std::lock_guard<std::mutex> g(thread_lock_);
    thread_ = std::move(thread);
  }
  QLOG("[INFO] %d - create download thread success.");
  return true;
}

void CDownloadBase::ThreadMain() {
  QLOG("[INFO] %d - run download thread.");
  bool result = false;
  for (int retry = 0; retry < kAttempts; ++retry) {
    QLOG("[INFO] %d - download, retry=[%d]", retry);
    if (DownloadOnce()) {
      result = true;
      break;
    }
    QLOG("[ERROR] %d - download, retry=[%d] failed!", retry);
    // A failed attempt is reported to the sink as zero bytes.
    if (sink_) sink_->OnWorkerData(index_, 0, 0);
    if (refused_) break;  // the server's answer was wrong, not the network: asking again gives the same
    // Waits 100 ms between attempts, and leaves at once when stop is signalled.
    if (stop_.Wait(100)) break;
  }
  QLOG("[INFO] %d - download result=[%d]", result ? 1 : 0);
  // complete_ is set before the address is released and the socket closed.
  complete_ = result;
  ReleaseAddressOf();
  socket_.Close();
}

bool CDownloadBase::PrepareFile() {
  if (!file_) {
    QLOG("[ERROR] %d - download, prepare file failed!");
    return false;
  }
  return true;
}

bool CDownloadBase::DownloadOnce() {
  if (!PrepareFile()) return false;
  // The base class only connects; CDownloadHttp replaces this with a full request and transfer.
  if (!socket_.connected() && !OpenConnection()) {
    QLOG("[ERROR] %d - download, connect failed!");
    return false;
  }
  return true;
}

// Each write lands at start_ plus the bytes already written: with start_ 1000000 and 4096 written,
// the next write goes to 1004096. downloaded_ advances only after the write succeeds, and the sink
// gets the new total and the count.
int64_t CDownloadBase::WriteData(const char* bytes, int64_t n) {
  if (n < 0 || !file_) return -1;
  int64_t done = GetDownloaded();
  if (!PwriteAll(file_->fd(), bytes, static_cast<size_t>(n), start_.load() + done)) return -1;
  int64_t now;
  {
    std::lock_guard<std::mutex> g(lock_downloaded_);
    downloaded_ += n;
    now = downloaded_;
  }
  if (sink_) sink_->OnWorkerData(index_, now, n);
  return now;
}

bool CDownloadBase::ReceiveToFile(CCustomizeSocket* socket, const char* first, int count) {
  int64_t downloaded = GetDownloaded();
  int64_t length = GetLength();
  if (first && count > 0 && requested_ >= 0 && count > requested_) {
    // More bytes came with the headers than the range asked for: the file
    // on the server is larger than it said. Only the range is written.
    overran_ = true;
  }
  if (first && count > 0) {
    // Only what the range still needs counts: a shrunk range stops at its new end.
    int64_t take = count;
    {
      std::lock_guard<std::mutex> g(lock_length_);
      // Clamped to the range's unclaimed part: with length_ 1000, claimed_ 900 and 300 head bytes,
      // only 100 are written.
      if (length_ > 0) take = std::max<int64_t>(0, std::min<int64_t>(take, length_ - claimed_));
      claimed_ += take;
    }
    if (take > 0) {
      int64_t w = WriteData(first, take);
      if (w < 0) {
        std::lock_guard<std::mutex> g(lock_length_);
        // After a failed write the claim is rolled back to what is on disk.
        claimed_ = GetDownloaded();
        return false;
      }
      downloaded = w;
    }
  }
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kSaveBufferSize]);
  if (!buffer) {
    QLOG("[WARN] %d - new temp save buf failed!");
    return false;
  }
  {
    std::lock_guard<std::mutex> g(lock_buffered_);
    buffered_ = 0;
  }
  std::wstring ip_text = socket->GetIpText();
  TrackCountCdn(ip_text);
  QLOG("[INFO] %d - receive data from ip=[%s]", platform::WideToAnsi(ip_text).c_str());
  int64_t window_bytes = 0;
  // Seconds, for the speed window below; last_flush stays in milliseconds.
  int64_t window_start = platform::TickCount64() / 1000;
  uint64_t last_flush = platform::TickCount64();  // when the buffer was last empty
  int fill = 0;
  bool write_failed = false;
  for (;;) {
    bool done = false;
    int pass = 0;
    length = GetLength();
    // Bytes still in the buffer count toward the end, so the loop stops once received bytes reach
    // the range's length.
    if (length > 0 && downloaded + fill >= length) {
      QLOG("[INFO] %d - received=[%lld], willdownload=[%lld], download finished.",
           static_cast<long long>(downloaded + fill), static_cast<long long>(length));
      done = true;
    } else if (stop_.Wait(0)) {
      QLOG("[WARN] %d - event, download finished.");
      done = true;
    } else {
      int want = kSaveBufferSize - fill;
      // Never asks for more than the range still needs, so no byte past its end is read.
      if (length > 0) want = static_cast<int>(std::min<int64_t>(want, length - downloaded - fill));
      int n = socket->Receive(buffer.get() + fill, want);
      // A peer close, error or time-out ends the transfer; what was written stays, and the result
      // below decides.
      if (n <= 0) {
        QLOG("[WARN] %d - receive size=[%d], download finished.", n);
        done = true;
      } else {
        {
          std::lock_guard<std::mutex> g(lock_length_);
          // Clamped again because TakeTail may have shrunk length_ since the receive started.
          if (length_ > 0) n = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(n, length_ - claimed_)));
          claimed_ += n;
        }
        fill += n;
        pass = n;
      }
    }
    // A flush with an empty buffer also restarts the hold timer.
    uint64_t now_ms = platform::TickCount64();
    // A full buffer is written; so is anything held for kHoldLimitMs.
    bool flush = done || fill >= kSaveThreshold || (fill > 0 && now_ms - last_flush >= kHoldLimitMs);
    if (flush && fill > 0) {
      int64_t w = WriteData(buffer.get(), fill);
      if (w < 0) {
        write_failed = true;
        break;
      }
      downloaded = w;
      fill = 0;
      last_flush = now_ms;
    } else if (flush) {
      last_flush = now_ms;
    }
    {
      std::lock_guard<std::mutex> g(lock_buffered_);
      buffered_ = fill;
    }
    // The buffered count goes to the sink on a pass with no new bytes or on a flush.
    if (pass == 0 || flush) PostSegment(ns_VDL::SegmentKind::kBuffered, fill);
    if (done) break;
    window_bytes += pass;
    int64_t now_s = static_cast<int64_t>(now_ms / 1000);
    // Every 16 s the average speed is checked: 12000 bytes in 16 s is 750 B/s, below 1024, so the
    // connection is dropped and the attempt ends.
    if (now_s - window_start >= 16) {
      int64_t speed = window_bytes / (now_s - window_start);
      window_bytes = 0;
      window_start = now_s;
      if (speed < 1024) {
        QLOG("[WARN] %d - download band=[%ld]", static_cast<long>(speed));
        socket->Close();
        break;
      }
    }
  }
  {
    std::lock_guard<std::mutex> g(lock_buffered_);
    buffered_ = 0;
  }
  {
    // Bytes not written (a failed write) are no longer claimed.
    int64_t written = GetDownloaded();
    std::lock_guard<std::mutex> g(lock_length_);
    claimed_ = written;
  }
  (void)write_failed;
  ReleaseAddressOf();
  length = GetLength();
  downloaded = GetDownloaded();
  // With a length of -1 any bytes count as success; otherwise the range must be fully written.
  bool result = length == -1 ? downloaded > 0 : downloaded >= length;
  QLOG("[INFO] %d - receive data and save to file result=[%d]", result ? 1 : 0);
  return result;
}

// ---------------------------------------------------------------------------
// CDownloadHttp

std::wstring CDownloadHttp::BuildRangeRequest(int64_t first, int64_t last) {
  // Through a clear-text proxy the request line names the absolute URL (Route::Target).
  std::wstring r = L"GET " + route_.Target(host_, port_, path_) + L" HTTP/1.1\r\n";
  r += L"Accept: */*\r\n";
  // The Referer defaults once to the URL's folder and then persists; FollowLocation resets it on
  // redirects.
  if (referer_.empty()) referer_ = UrlFolder(url_);
  r += L"Referer: " + referer_ + L"\r\n";
  r += L"User-Agent: " + user_agent_ + L"\r\n";
  r += L"Host: " + host_;
  // The Host header carries the port only when it is not the scheme's default.
  if (port_ != DefaultPort()) r += L":" + std::to_wstring(port_);
  r += L"\r\n";
  r += route_.ProxyLines();
  // Each request asks for its connection to be closed, matching SendRequest's fresh connection
  // every time.
  r += L"Connection: Close\r\n";
  // A negative `last` gives an open range: (0, -1) is "bytes=0-", and (0, 1) is "bytes=0-1".
  if (last >= 0) {
    r += L"Range: bytes=" + std::to_wstring(first) + L"-" + std::to_wstring(last) + L"\r\n";
  } else {
    r += L"Range: bytes=" + std::to_wstring(first) + L"-\r\n";
  }
  r += L"\r\n";
  return r;
}

bool CDownloadHttp::SendRequest(const std::wstring& request, std::wstring* response, char* body, int* size) {
  // Any earlier connection is dropped, so each request opens its own.
  socket_.Close();
  if (stop_.IsSet() || !OpenConnection()) {
    QLOG("[ERROR] %d - http download, connect failed!");
    return false;
  }
  if (!socket_.SendText(request.c_str())) {
    QLOG("[ERROR] %d - http download, send failed!");
    return false;
  }
  std::string head;
  std::vector<char> chunk(kReceiveChunk);
  size_t blank = std::string::npos;
  // The whole header block gets the time a stalled body gets.
  uint64_t deadline = platform::TickCount64() + static_cast<uint64_t>(g_header_limit_ms.load());
  for (;;) {
    uint64_t now = platform::TickCount64();
    // Each receive waits only for the time left before the deadline; once the deadline has passed,
    // no receive is made.
    int n = now < deadline ? socket_.Receive(chunk.data(), kReceiveChunk - 1, static_cast<int>(deadline - now)) : -1;
    // Running out of time is told apart from an early close or error in the log.
    if (n < 0 && platform::TickCount64() >= deadline) {
      QLOG("[ERROR] %d - http download, headers too slow, size=[%d].", static_cast<int>(head.size()));
      return false;
    }
    if (n < 1) {
      QLOG("[ERROR] %d - http download, receive failed! size=[%d]", n);
      return false;
    }
    size_t before = head.size();
    head.append(chunk.data(), static_cast<size_t>(n));
    // Starts 3 bytes back so a "\r\n\r\n" split across two reads is still found.
    blank = head.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
    if (blank != std::string::npos) break;
    // An answer head over 204800 bytes without a blank line is refused.
    if (head.size() > 204800) {
      QLOG("[ERROR] %d - http download, receive failed! size=[%d]", static_cast<int>(head.size()));
      return false;
    }
  }
  // The notes get the status line, cut to 200 characters, with the address and port that answered.
  if (notes()) {
    notes()->Answer(head.substr(0, std::min(head.find("\r\n"), size_t{200})),
                    platform::WideToAnsi(socket_.GetIpText()) + ":" + std::to_string(socket_.port()));
  }
  if (response) *response = platform::AnsiToWide(std::string_view(head).substr(0, blank + 4));
  // Body bytes that came with the head are copied up to *size, which becomes the count: a 500-byte
  // read whose blank line starts at 300 gives 196 body bytes.
  if (body && size && *size > 0) {
    size_t from = blank + 4;
    size_t count = std::min(static_cast<size_t>(*size), head.size() - from);
    std::memcpy(body, head.data() + from, count);
    *size = static_cast<int>(count);
  } else if (size) {
    *size = 0;
  }
  QLOG("[INFO] %d - http download, send request end.");
  return true;
}

bool CDownloadHttp::FollowLocation(const std::wstring& response, bool resume_probe) {
  LocationKind kind;
  std::wstring next = ResolveLocation(url_, HeaderValue(response, L"location:"), &kind);
  // The Referer becomes the folder of the URL that redirected.
  referer_ = UrlFolder(url_);
  // Empty locations and ones containing control characters are refused, because they would go into
  // the next request line.
  if (next.empty() || HasControlCharacters(next)) return false;
  if (kind == LocationKind::HostRelative) {
    // Same host and port: only the path changes.
    path_ = next.substr(UrlAuthorityEnd(url_));
    // A host-relative redirect keeps host, port, route and picked address.
    url_ = next;
    return true;
  }
  url_ = next;
  // Only absolute redirects are kept as redirected_url_.
  if (kind == LocationKind::Absolute) redirected_url_ = next;
  std::string text = platform::WideToAnsi(url_);
  if (resume_probe) {
    QLOG("[INFO] %d - resume, redirect url=[%s]", text.c_str());
  } else {
    QLOG("[INFO] %d - redirect url=[%s]", text.c_str());
  }
  std::wstring old_host = host_;
  // ReadTarget clears route_ready_, so the proxy is chosen again for the new host.
  if (!ReadTarget(url_)) return false;
  // The picked address belongs to the old host, so it is released only when the host changed.
  if (host_ != old_host) ReleaseAddressOf();
  return true;
}

bool CDownloadHttp::ParseRangeResponse(const std::wstring& response, bool* redirect) {
  *redirect = false;
  std::wstring status_line = response.substr(0, response.find(L"\r\n"));
  int code = ParseStatusCode(status_line);
  if (code == 0) {
    QLOG("[ERROR] %d - http download, parse response code=[%d]", code);
    return false;
  }
  if (code == 416 && index_ == -1 && GetLength() <= 0 &&
      HeaderValue(response, L"content-range:") == L"bytes */0") {
    // The open range from byte 0 of an empty file cannot be satisfied: the
    // file is known to be empty.
    file_size_ = 0;
    size_known_ = true;
    support_resume_ = true;
    QLOG("[INFO] %d - http download, target file size=[%lld]", 0LL);
    PostRemoteInfo(0);
    return true;
  }
  // Only the clear-text proxy path sees a 407 here; over TLS a 407 comes in answer to CONNECT and
  // OpenTunnel handles it.
  if (code == 407 && route_.via_proxy && !route_.tls) {
    QLOG("[ERROR] %d - proxy=[%s] %s: %d.", route_.ProxyText().c_str(),
         route_.proxy.has_credentials ? "refused the credentials" : "asks for credentials (none given)", code);
    if (notes()) {
      notes()->ProxyRefused(platform::WideToAnsi(status_line), route_.ProxyAuthority(), route_.proxy.has_credentials);
    }
    FailForGood(RouteFailure::kProxyRefused);
    return false;
  }
  // Codes outside 200..399 fail this attempt without making it final.
  if (code < 200 || code > 399) {
    QLOG("[ERROR] %d - http download, response code=[%d].", code);
    return false;
  }
  if (code <= 299) {
    // A 2xx whose content type contains "error" is taken as an error page rather than file
    // content.
    if (HeaderValue(response, L"content-type:").find(L"error") != std::wstring::npos) {
      QLOG("[WARN] %d - http download, parse response, is error.");
      return false;
    }
    std::wstring encoding = LowerAscii(HeaderValue(response, L"transfer-encoding:"));
    // Any transfer encoding other than "identity" counts as encoded.
    bool encoded = !encoding.empty() && encoding != L"identity";
    if (encoded && index_ != -1) {
      // The body would come in chunks with their sizes between them: never
      // written into the file as it is.
      QLOG("[ERROR] %d - http download, transfer encoding=[%s] refused.", platform::WideToAnsi(encoding).c_str());
      refused_ = true;
      return false;
    }
    // An encoded body's length says nothing of the file.
    std::optional<int64_t> length = encoded ? std::nullopt : ContentLength(response);
    // Content-Range is read only for 206 answers.
    std::optional<ContentRange> range;
    if (code == 206) range = ParseContentRange(HeaderValue(response, L"content-range:"));
    if (index_ == -1) {
      // The examination's open range from byte 0: a 206 must say the same
      // size in its range as in its length, or there is no size at all.
      if (code == 206 && length && (!range || range->first != 0 || (range->total >= 0 && range->total != *length))) {
        length.reset();
      }
      int64_t size = length.value_or(0);
      file_size_ = size;
      size_known_ = length.has_value();
      QLOG("[INFO] %d - http download, target file size=[%lld]", static_cast<long long>(size));
      PostRemoteInfo(size);
    } else if (!AcceptBody(code, range, length)) {
      refused_ = true;
      return false;
    }
    if (!HeaderValues(response, L"last-modified:").empty()) {
      QLOG("[INFO] %d - http download, last-modified.");
    }
    // Resume support is claimed only for a 206 whose Content-Range parsed.
    support_resume_ = code == 206 && range.has_value();
    QLOG("[INFO] %d - http download, support resume=[%d].", support_resume_ ? 1 : 0);
    return true;
  }
  *redirect = true;
  // Any 3xx is treated as a redirect and followed.
  if (!FollowLocation(response, false)) {
    QLOG("[ERROR] %d - http download, parse response redirect failed!");
    return false;
  }
  return true;
}

bool CDownloadHttp::AcceptBody(int code, const std::optional<ContentRange>& range,
                               const std::optional<int64_t>& length) {
  int64_t total = file_size_.load();
  // For 206 with asked_first_ 1000, asked_last_ 1999 and a file of 5000, only "bytes
  // 1000-1999/5000" passes, with Content-Length 1000 if one is given. An asked_last_ of -1 accepts
  // any last byte.
  if (code == 206) {
    // Exactly the bytes asked for, of a file of the known size.
    bool exact = range && range->first == asked_first_ &&
                 (asked_last_ < 0 ? true : range->last == asked_last_) &&
                 (total > 0 ? range->total == total : true) &&
                 (!length || *length == range->last - range->first + 1);
    if (!exact) {
      QLOG("[ERROR] %d - http download, answer is not the range asked for, first=[%lld], last=[%lld].",
           static_cast<long long>(asked_first_), static_cast<long long>(asked_last_));
      return false;
    }
    return true;
  }
  // A 200 carries the whole file. That serves a worker whose range is the
  // whole file (it starts again from byte 0); any other range means the
  // server ignores ranges: the download falls back to one connection.
  bool whole = start_.load() == 0 && (GetLength() <= 0 || GetLength() == total) &&
               (!length || total <= 0 || *length == total);
  // A worker whose range is not the whole file cannot use a whole-file 200. ranges_ignored_ tells
  // its owner to fall back.
  if (!whole) {
    QLOG("[ERROR] %d - http download, server ignores ranges, code=[%d].", code);
    ranges_ignored_ = true;
    return false;
  }
  // Resuming from the middle: both counters go back to 0, so the whole body is written from byte 0
  // of the file.
  if (asked_first_ > 0) {
    QLOG("[WARN] %d - http download, server ignores ranges, the whole file again.");
    std::lock_guard<std::mutex> g(lock_length_);
    claimed_ = 0;
    std::lock_guard<std::mutex> d(lock_downloaded_);
    downloaded_ = 0;
  }
  return true;
}

bool CDownloadHttp::RequestRange(char* body, int* size) {
  for (int redirects = 0;; ++redirects) {
    // Giving up after kMaxRedirects redirects is also recorded in the notes.
    if (redirects > kMaxRedirects) {
      QLOG("[ERROR] %d - http download, more than %d redirects.", kMaxRedirects);
      if (notes()) notes()->RedirectLimit();
      return false;
    }
    // The route is planned on each round because a redirect may have changed the host.
    if (!PlanConnection()) return false;
    int64_t length = GetLength();
    int64_t done = GetDownloaded();
    // With start_ 1000, length 500 and 200 done, the request is "bytes=1200-1499" and requested_
    // is 300. Without a length, the request is open from byte 0 and requested_ is -1.
    requested_ = length > 0 ? length - done : -1;
    asked_first_ = length > 0 ? start_.load() + done : 0;
    asked_last_ = length > 0 ? start_.load() + length - 1 : -1;
    std::wstring request = length > 0 ? BuildRangeRequest(start_.load() + done, start_.load() + length - 1)
                                      : BuildRangeRequest(0, -1);
    std::wstring response;
    // `got` holds the buffer's capacity going in, and the count of body bytes that came with the
    // head coming back; it reaches the caller only when there is no redirect.
    int got = size ? *size : 0;
    if (!SendRequest(request, &response, body, size ? &got : nullptr)) {
      QLOG("[ERROR] %d - http download, send request failed!");
      return false;
    }
    bool redirect = false;
    if (!ParseRangeResponse(response, &redirect)) {
      QLOG("[ERROR] %d - http download, parse response failed!");
      return false;
    }
    if (!redirect) {
      if (size) *size = got;
      return true;
    }
  }
}

bool CDownloadHttp::CheckResumeSupport() {
  QLOG("[INFO] %d - http download, check is support resume.");
  // Once resume support is known, no probe is made.
  if (support_resume_) return true;
  for (int redirects = 0; redirects <= kMaxRedirects; ++redirects) {
    std::wstring response;
    if (!PlanConnection()) return false;
    // Asks for bytes 0 and 1 only.
    if (!SendRequest(BuildRangeRequest(0, 1), &response, nullptr, nullptr)) {
      QLOG("[ERROR] %d - http download, check is support resume, send request failed!");
      return false;
    }
    int code = ParseStatusCode(response.substr(0, response.find(L"\r\n")));
    if (code == 0) {
      QLOG("[ERROR] %d - http download, check is support resume, parse response failed!");
      return false;
    }
    if (code >= 200 && code <= 299) {
      // Ranges count only when the two bytes come back as such, of a file
      // of the size the examination found.
      std::optional<ContentRange> range = ParseContentRange(HeaderValue(response, L"content-range:"));
      // "bytes 0-1/5000" with a known size of 5000 sets support_resume_. Any 2xx returns true, and
      // whether ranges work is left in support_resume_.
      int64_t total = file_size_.load();
      support_resume_ = code == 206 && range && range->first == 0 && range->last == 1 &&
                        (total <= 0 || range->total == total);
      return true;
    }
    if (code >= 300 && code <= 399) {
      if (!FollowLocation(response, true)) {
        QLOG("[ERROR] %d - http download, check is support resume, parse response failed!");
        return false;
      }
      continue;
    }
    QLOG("[ERROR] %d - resume, response code=[%d].", code);
    // Codes other than 2xx and 3xx end the probe with false.
    return false;
  }
  QLOG("[ERROR] %d - http download, more than %d redirects.", kMaxRedirects);
  return false;
}

// The name goes out before the size, both as task-level events.
void CDownloadHttp::PostRemoteInfo(int64_t size) {
  ns_VDL::EngineEvent name;
  name.what = ns_VDL::FileNameEvent{RemoteFileName()};
  PostTaskEvent(std::move(name));
  ns_VDL::EngineEvent sized;
  sized.what = ns_VDL::FileSizeEvent{size};
  PostTaskEvent(std::move(sized));
}

bool CDownloadHttp::GetRemoteInfo() {
  if (!RequestRange(nullptr, nullptr)) {
    QLOG("[ERROR] %d - http download, get remote site info pro, request failed!");
    return false;
  }
  // The range probe's result is ignored; only the first request decides success.
  CheckResumeSupport();
  return true;
}

bool CDownloadHttp::FetchRemoteInfo() {
  // Stop and refusal state are cleared so an examination can follow an earlier stop or refusal.
  stop_.Reset();
  refused_ = false;
  final_failure_ = RouteFailure::kNone;
  if (!PlanConnection()) return false;
  // Registration probes the host's addresses once per process; a host with no usable address is
  // noted as unknown.
  if (!RegisterHost(url_.c_str())) {
    if (notes()) notes()->HostUnknown();
    QLOG("[ERROR] %d - get remote site info, init host failed!");
    return false;
  }
  bool result = false;
  // Up to 3 attempts, ending early when stop is signalled or a failure is final.
  for (int attempt = 0; attempt < 3 && !result; ++attempt) {
    QLOG("[INFO] %d - get remote site info, try=[%d]", attempt);
    result = GetRemoteInfo();
    if (stop_.IsSet() || final_failure_.load() != RouteFailure::kNone) break;
  }
  QLOG("[INFO] %d - get remote site info, result=[%d]", result ? 1 : 0);
  // The examination keeps no connection or address past its end.
  ReleaseAddressOf();
  socket_.Close();
  return result;
}

bool CDownloadHttp::DownloadOnce() {
  int64_t length = GetLength();
  int64_t done = GetDownloaded();
  QLOG("[INFO] %d - http download: will_download=[%lld], downloaded=[%lld]", static_cast<long long>(length),
       static_cast<long long>(done));
  // A range already fully written needs no request.
  if (length > 0 && done >= length) {
    QLOG("[INFO] %d - http download done.");
    return true;
  }
  // Every request opens its own connection (SendRequest), so only the file
  // is prepared here.
  if (!PrepareFile()) return false;
  // Holds body bytes that arrive together with the answer head, so ReceiveToFile writes them
  // first.
  std::vector<char> first(kReceiveChunk);
  int size = kReceiveChunk;
  if (!RequestRange(first.data(), &size)) {
    QLOG("[ERROR] %d - http download, request failed! size=[%d]", size);
    return false;
  }
  return ReceiveToFile(&socket_, first.data(), size);
}
