// What a segment worker reports to, given to it when it is made: the one
// way from a worker back to whoever runs it (the download manager).
//
// Calls come on the worker's own thread (range workers) or on the caller's
// thread (the information worker's examination); the sink must take
// concurrent calls from several workers.
#pragma once

#include <cstdint>
#include <memory>

#include "download/download_notes.h"
#include "download/engine_event.h"

class IWorkerSink {
 public:
  // The owner still wants events: events posted while it does not are dropped.
  virtual bool SinkActive() = 0;
  // A task-wide or segment event (the sink fills in the task id).
  virtual void PostMessage(ns_VDL::EngineEvent event) = 0;
  // `written` bytes reached the file; the worker's range now holds
  // `downloaded` bytes. Called with zero counts after a failed attempt.
  virtual void OnWorkerData(int segment, int64_t downloaded, int64_t written) = 0;
  // A reference that keeps the sink alive while a worker thread runs (a
  // thread abandoned after its stop limit must never reach freed memory).
  virtual std::shared_ptr<void> KeepSinkAlive() = 0;
  // Where the worker notes what it learns of the peer (download_notes.h);
  // null: nowhere.
  virtual DownloadNoteBook* NoteBook() { return nullptr; }

 protected:
  ~IWorkerSink() = default;
};
