/*
 * Test helpers for the engine tests, built on POSIX file calls and the program log. Recorder is
 * the task owner: every callback takes one mutex, logs task-wide events in order and checks which
 * thread each callback arrives on. WaitResult blocks on that mutex's condition variable until a
 * finish or failure is reported. The file helpers read the resume record at a partial file's tail
 * (a 4-byte count behind count 24-byte range entries) and compare the ranges it calls downloaded
 * against the source. CountLine and ProgramLogText search the program log's text.
 */
#include "tests/download/engine_support.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support/simple_log.h"
#include "platform/sync/sync.h"
#include "platform/text/text.h"

namespace qiv::test {

void Recorder::Add(const std::string& what) {
  std::lock_guard<std::mutex> g(lock_);
  sequence_.push_back(what);
}

// The thread of OnStarted becomes the reference for the later checks; until it runs, main_tid_ is
// 0.
void Recorder::OnStarted(int) {
  std::lock_guard<std::mutex> g(lock_);
  main_tid_ = platform::CurrentThreadId();
  sequence_.push_back("started");
}
void Recorder::OnFileName(int, const wchar_t* name) {
  std::lock_guard<std::mutex> g(lock_);
  if (platform::CurrentThreadId() != main_tid_) bad_thread_ = true;
  name_ = name;
  sequence_.push_back("name");
}
void Recorder::OnFileSize(int, int64_t size) {
  std::lock_guard<std::mutex> g(lock_);
  if (platform::CurrentThreadId() != main_tid_) bad_thread_ = true;
  size_ = size;
  sequence_.push_back("size");
}
void Recorder::OnProgress(int, int64_t downloaded, int64_t size, int32_t) {
  std::lock_guard<std::mutex> g(lock_);
  // Progress is the reverse case: it must not come on the thread that reported the start, and its
  // downloaded count must lie within 0 to size.
  if (platform::CurrentThreadId() == main_tid_) bad_thread_ = true;
  if (downloaded < 0 || downloaded > size) bad_thread_ = true;
  ++progress_;
}
void Recorder::OnTaskFinished(int) {
  std::lock_guard<std::mutex> g(lock_);
  if (platform::CurrentThreadId() != main_tid_) bad_thread_ = true;
  sequence_.push_back("finished");
  // done_ is never cleared, so once a task has ended, later WaitResult calls return at once with
  // the latest code.
  result_ = 0;
  done_ = true;
  cv_.notify_all();
}
void Recorder::OnFailed(int, int code) {
  std::lock_guard<std::mutex> g(lock_);
  if (platform::CurrentThreadId() != main_tid_) bad_thread_ = true;
  sequence_.push_back("failed");
  result_ = code;
  done_ = true;
  cv_.notify_all();
}
void Recorder::OnSegmentEvent(int, int segment, ns_VDL::SegmentKind kind, int64_t value) {
  std::lock_guard<std::mutex> g(lock_);
  // Only length events are kept, per segment in arrival order, so a segment whose length was set
  // again (a steal) shows a falling entry.
  if (kind == ns_VDL::SegmentKind::kLength) lengths_[segment].push_back(value);
}

int Recorder::WaitResult(int timeout_ms) {
  std::unique_lock<std::mutex> g(lock_);
  // A zero timeout checks the flag once and returns -1 at once if nothing has ended yet.
  if (!cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return done_; })) return -1;
  return result_;
}
std::vector<std::string> Recorder::Sequence() {
  std::lock_guard<std::mutex> g(lock_);
  return sequence_;
}
int Recorder::progress_count() {
  std::lock_guard<std::mutex> g(lock_);
  return progress_;
}
std::wstring Recorder::name() {
  std::lock_guard<std::mutex> g(lock_);
  return name_;
}
int64_t Recorder::size() {
  std::lock_guard<std::mutex> g(lock_);
  return size_;
}
std::map<int, std::vector<int64_t>> Recorder::lengths() {
  std::lock_guard<std::mutex> g(lock_);
  return lengths_;
}
bool Recorder::bad_thread() {
  std::lock_guard<std::mutex> g(lock_);
  return bad_thread_;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be examined counts as absent.
  return std::filesystem::exists(path, ec);
}

std::string ProgramLogText() { return ProgramLog() ? ReadAll(ProgramLog()->path()) : std::string(); }

int CountLine(const std::string& log, const std::string& text) {
  // Lines end in CRLF, so the text must match a line's whole tail after the thread prefix, not
  // just part of it.
  std::string needle = " - " + text + "\r\n";
  int n = 0;
  for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
  return n;
}

std::wstring W(const std::string& s) { return platform::Utf8ToWideString(s); }

ResumeRecord ReadResumeRecord(const std::string& partial) {
  ResumeRecord r;
  int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return r;
  int64_t size = FileSizeOf(partial);
  // The count sits in the last 4 bytes; a read that fails or gives a count outside 1 to 63 leaves
  // no segments and a total of 0, keeping any nonzero count read. With six ranges the record is 24
  // * 6 + 4 = 148 bytes behind the data.
  if (::pread(fd, &r.count, 4, size - 4) == 4 && r.count > 0 && r.count < 64) {
    r.segments.resize(static_cast<size_t>(r.count));
    ssize_t want = 24 * r.count;
    // A short read of the entries clears them, so downloaded stays 0.
    if (::pread(fd, r.segments.data(), static_cast<size_t>(want), size - 4 - want) != want) r.segments.clear();
    for (const auto& s : r.segments) r.downloaded += s.downloaded;
  }
  ::close(fd);
  return r;
}

bool RecordMatchesSource(const std::string& partial, const std::string& source, const ResumeRecord& r) {
  int p = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC), s = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = p >= 0 && s >= 0;
  for (const auto& seg : r.segments) {
    std::vector<char> a(static_cast<size_t>(seg.downloaded)), b(a.size());
    // Once a comparison fails, ok short-circuits and no later range is read; with no segments the
    // result is only whether both files opened.
    ok = ok && ::pread(p, a.data(), a.size(), seg.start) == static_cast<ssize_t>(a.size()) &&
         ::pread(s, b.data(), b.size(), seg.start) == static_cast<ssize_t>(b.size()) && a == b;
  }
  if (p >= 0) ::close(p);
  if (s >= 0) ::close(s);
  return ok;
}

int64_t RecordedBytesLost(const ResumeRecord& before, const ResumeRecord& after) {
  int64_t lost = 0;
  for (const auto& b : before.segments) {
    // [from, to) of `before`, less each part `after` covers (its ranges do not overlap).
    const int64_t from = b.start, to = b.start + b.downloaded;
    int64_t kept = 0;
    for (const auto& a : after.segments) {
      // Overlap of [from, to) with the part of `a` already downloaded, e.g. before [0, 100) and
      // after start 40 with 100 downloaded: min(100, 140) - max(0, 40) = 60 kept, so 40 lost.
      kept += std::max<int64_t>(0, std::min(to, a.start + a.downloaded) - std::max(from, a.start));
    }
    lost += (to - from) - kept;
  }
  return lost;
}

void WaitDownloaded(ns_VDL::DownloaderManager& dm, int id, int64_t at_least) {
  bool reached = WaitUntil([&] {
    ns_VDL::TaskInfo info;
    return dm.GetTaskInfo(id, &info) && info.downloaded >= at_least;
  });
  // EXPECT rather than ASSERT: the calling test goes on after a time-out.
  EXPECT_TRUE(reached) << "the download did not reach " << at_least;
}

}  // namespace qiv::test
