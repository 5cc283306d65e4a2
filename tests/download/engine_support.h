// Helpers of the download engine tests: a recording task owner, file
// comparison and reading the program log for lines of any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "download/downloader_manager.h"
#include "download/segment_plan.h"
#include "tests/common/test_files.h"

namespace qiv::test {

class Recorder : public ns_VDL::IDownloaderManagerCallBack {
 public:
  void OnFileName(int id, const wchar_t* name) override;
  void OnFileSize(int id, int64_t size) override;
  void OnProgress(int id, int64_t downloaded, int64_t size, int32_t speed) override;
  void OnTaskFinished(int id) override;
  void OnFailed(int id, int code) override;
  void OnSegmentEvent(int id, int segment, ns_VDL::SegmentKind kind, int64_t value) override;
  void OnStarted(int id) override;

  // Waits for OnTaskFinished (0) or OnFailed (its code); -1 on time-out.
  int WaitResult(int timeout_ms);
  // The task-wide callbacks in order ("started", "name", "size", "finished",
  // "failed"), without progress and segment events.
  std::vector<std::string> Sequence();
  int progress_count();
  std::wstring name();
  int64_t size();
  // Segment indexes that received kind-1 events after kind-0 values (length per segment).
  std::map<int, std::vector<int64_t>> lengths();
  bool bad_thread();  // a callback came on a thread it must not come on

 private:
  void Add(const std::string& what);
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<std::string> sequence_;
  int progress_ = 0;
  int result_ = -1;
  bool done_ = false;
  std::wstring name_;
  int64_t size_ = -1;
  int main_tid_ = 0;
  bool bad_thread_ = false;
  std::map<int, std::vector<int64_t>> lengths_;
};

bool Exists(const std::string& path);

// The resume record at the end of a partial file (count 0 when there is none).
struct ResumeRecord {
  int32_t count = 0;
  std::vector<SegmentRecord> segments;
  int64_t downloaded = 0;  // in all
};
ResumeRecord ReadResumeRecord(const std::string& partial);
// Every byte the record calls downloaded is the source's byte.
bool RecordMatchesSource(const std::string& partial, const std::string& source, const ResumeRecord& r);
// Bytes the record `before` called downloaded that `after` does not.
int64_t RecordedBytesLost(const ResumeRecord& before, const ResumeRecord& after);
// Waits (a minute at most) until task `id` reports `at_least` bytes.
void WaitDownloaded(ns_VDL::DownloaderManager& dm, int id, int64_t at_least);
// The program log's text; lines are "... [LEVEL] tid - text\r\n".
std::string ProgramLogText();
// Occurrences of " - <text>\r\n" (any thread) in `log`.
int CountLine(const std::string& log, const std::string& text);
std::wstring W(const std::string& s);

}  // namespace qiv::test
