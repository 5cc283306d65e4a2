// What a download task tells its owner, as typed values.
//
// A download manager reports each happening as one EngineEvent and hands it
// to its IObserver (the task interface), which turns it into a callback. An
// event is a plain value: nothing in it is owned through a pointer, and a
// progress or segment event carries no heap memory (only the file-name event
// holds a string).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace ns_VDL {

// The server was examined: the remote file's name.
struct FileNameEvent {
  std::wstring name;
};
// Right after the name: the file's size.
struct FileSizeEvent {
  int64_t size = 0;
};
// The task ended: 0 success (also "already present"), otherwise the code.
struct ResultEvent {
  int code = 0;
};
// At most every 100 ms while data arrives.
struct ProgressEvent {
  int64_t size = 0;
  int64_t downloaded = 0;
  int32_t speed = 0;  // bytes per second
};
// One range worker: kind 0 its new length, 1 its downloaded count, 2 its
// buffered (received, not yet written) count.
enum class SegmentKind : int { kLength = 0, kDownloaded = 1, kBuffered = 2 };
struct SegmentEvent {
  SegmentKind kind = SegmentKind::kLength;
  int64_t value = 0;
};
// The task's main thread began.
struct StartedEvent {};

struct EngineEvent {
  int32_t task_id = -1;
  int32_t segment = -1;  // the worker's index; -1 for task-wide events
  std::variant<FileNameEvent, FileSizeEvent, ResultEvent, ProgressEvent, SegmentEvent, StartedEvent> what;
};

// Receives a task's events, on the engine's threads (see DownloaderManager).
class IObserver {
 public:
  virtual void Notify(const EngineEvent& event) = 0;

 protected:
  ~IObserver() = default;
};

}  // namespace ns_VDL
