// The bounded queue of event records, its staging file and the flush that
// sends one batch of it.
//
// Records are JSON texts, oldest first, at most 100. A new record over the
// capacity pushes out the oldest one. A flush takes up to 30 records from the
// front, sends them as one batch to the server addresses in order (the first
// answer 200 wins) and, when none accepts them, puts them back in front,
// keeping only as many of the batch's newest records as fit within the
// capacity.
//
// Staging file: the queue's records survive the process in a text file, one
// record per line, written at shutdown and taken back by the next process
// that uses the same path. The take-back ("staging load") runs once per
// queue, at the first flush, send check or shutdown: the file's record lines
// (not empty, beginning with "{" and ending with "}", free of NUL and other
// control bytes, at most 1 MiB each; a "\r" before the line end is ignored)
// go in front of the queued records, as many of the last ones as there is
// room for, and the file is then truncated to empty. Other lines are junk
// and are skipped. Reading never holds the queue lock, so queuing a record
// never waits for the disk. The file is read, written and emptied only as a
// regular file of the process's own user (platform::OpenOwnFile): a link
// under its name is never followed, a FIFO never waited on; such a name
// counts as no staging file (nothing taken back, nothing written).
//
// Thread safety: any thread may call anything. The queue lock guards the
// records and is held only for list operations; the flush lock makes
// flushes run one at a time (a flush holds it while its batch is on the
// wire); the staging lock makes the take-back happen once.
//
// Debug output (off by default) goes to standard output: "add record:" and
// the record, "record is full, delete record", "flush record : " and the
// batch.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace event_analytics {

constexpr size_t kQueueCapacity = 100;
constexpr size_t kBatchSize = 30;
constexpr size_t kMaxStagingLine = 1 << 20;

// The record lines of a staging file, in file order, at most the last `max`
// of them. A missing or unreadable file has none.
std::vector<std::string> ReadStagingFile(const std::string& path, size_t max);
// Replaces the file with one line per record. False when it cannot be written.
bool WriteStagingFile(const std::string& path, const std::vector<std::string>& records);

class EventQueue {
 public:
  EventQueue(std::string staging_path, std::vector<std::string> servers);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Appends at the back, dropping the oldest record over the capacity.
  // Nothing happens once the queue is closed. True when queued.
  bool Add(std::string record);

  // The staging load, the first time only.
  void LoadStaging();

  // Sends one batch (see above). True when the queue was empty or the batch
  // was accepted; a closed queue has nothing to send.
  bool Flush();

  // Shutdown: the staging load, then (after a flush on the wire has ended,
  // waiting at most `flush_wait`) the queue written to the staging file and
  // closed. Later calls do nothing. False when the file could not be written.
  bool Close(std::chrono::milliseconds flush_wait);

  void set_cookie(const std::string& cookie);
  void set_debug(bool on) { debug_.store(on); }

  size_t size() const;
  std::vector<std::string> Records() const;
  const std::string& staging_path() const { return staging_path_; }
  size_t server_count() const { return servers_.size(); }

 private:
  // Front-of-queue helpers, under the queue lock.
  std::vector<std::string> TakeFront(size_t max);
  void PutBack(std::vector<std::string> batch);

  const std::string staging_path_;
  std::vector<std::string> servers_;  // fixed after construction until Close
  std::string cookie_;                // guarded by flush_lock_
  std::atomic<bool> debug_{false};

  mutable std::mutex queue_lock_;
  std::deque<std::string> records_;
  bool closed_ = false;

  std::mutex staging_lock_;
  bool load_pending_ = true;

  std::mutex flush_lock_;
};

}  // namespace event_analytics
