/*
 * Reads and writes the staging file and runs the EventQueue. Add, TakeFront and PutBack work on
 * the record deque under queue_lock_. Flush joins a taken batch into a JSON array, compresses and
 * encodes it with the upload helpers, and posts it server by server. Close moves what is left into
 * the staging file. LoadStaging runs at the start of every Flush and Close but does its work once.
 * queue_lock_ is always the last lock taken; flush_lock_ is only ever taken after staging_lock_
 * has been released.
 */
#include "report/event_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <thread>

#include "report/event_checks.h"
#include "report/event_upload.h"
#include "platform/paths/paths.h"

namespace event_analytics {

namespace {

// Not a JSON parse: any text between braces passes. Every byte below 0x20 refuses the line, tab
// included; bytes at or above 0x80 are kept.
bool IsRecordLine(const std::string& line) {
  if (line.size() < 2 || line.front() != '{' || line.back() != '}') return false;
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// std::endl flushes each debug line at once. The two parts are joined with no separator.
void DebugLine(const std::string& a, const std::string& b = std::string()) {
  std::cout << a << b << std::endl;
}

}  // namespace

std::vector<std::string> ReadStagingFile(const std::string& path, size_t max) {
  std::deque<std::string> kept;
  if (max == 0) return {};
  // Only a regular file of ours: a link planted under the name is not
  // followed, a FIFO is not waited on.
  int fd = platform::OpenOwnFile(path, O_RDONLY);
  if (fd < 0) return {};
  FILE* f = fdopen(fd, "rb");
  if (!f) {
    ::close(fd);
    return {};
  }
  std::string line;
  // Once a line passes kMaxStagingLine, its remaining bytes up to the next newline are thrown away
  // and its buffer is freed, so memory stays near 1 MiB however long the line.
  bool too_long = false;
  auto end_line = [&] {
    if (!too_long) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (IsRecordLine(line)) {
        kept.push_back(std::move(line));
        // Drops the oldest kept line, so the window never holds more than `max`.
        if (kept.size() > max) kept.pop_front();
      }
    }
    line.clear();
    too_long = false;
  };
  std::vector<char> buf(1 << 16);
  for (;;) {
    size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n == 0) break;  // end of file or a read error (a folder, an I/O fault)
    const char* p = buf.data();
    const char* end = p + n;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* stop = nl ? nl : end;
      if (!too_long) {
        // Example: the line holds 1,048,000 bytes and this piece adds 600. That makes 1,048,600,
        // which is over 1,048,576, so the whole line is refused.
        if (line.size() + static_cast<size_t>(stop - p) > kMaxStagingLine) {
          too_long = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(p, stop);
        }
      }
      // No newline in the rest of the chunk: the partial line carries over into the next read.
      if (!nl) break;
      end_line();
      p = nl + 1;
    }
  }
  std::fclose(f);
  // If the file ended with a newline, `line` is empty here and IsRecordLine refuses it.
  end_line();  // a last line without a line break
  return std::vector<std::string>(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
}

bool WriteStagingFile(const std::string& path, const std::vector<std::string>& records) {
  // O_TRUNC empties the file even when `records` is empty, so an empty queue leaves an empty file.
  int fd = platform::OpenOwnFile(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return false;
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  for (const std::string& record : records) {
    // Each record is followed by "\n". The first failed write stops the loop.
    if (std::fwrite(record.data(), 1, record.size(), f) != record.size() || std::fputc('\n', f) == EOF) {
      ok = false;
      break;
    }
  }
  // fclose flushes buffered output, so a write that fails only there still answers false.
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

EventQueue::EventQueue(std::string staging_path, std::vector<std::string> servers)
    : staging_path_(std::move(staging_path)), servers_(std::move(servers)) {}

bool EventQueue::Add(std::string record) {
  bool debug = debug_.load(std::memory_order_relaxed);
  // The copy is taken before the record is moved, so printing can happen after the lock is
  // released.
  std::string shown = debug ? record : std::string();
  bool dropped = false;
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    if (closed_) return false;
    records_.push_back(std::move(record));
    // Example: with 100 records queued, the 101st pushes out the front record and `dropped`
    // becomes true.
    if (records_.size() > kQueueCapacity) {
      records_.pop_front();
      dropped = true;
    }
  }
  // Debug output runs outside the lock, so stdout I/O never blocks other queue users.
  if (debug) {
    DebugLine("add record:", shown);
    if (dropped) DebugLine("record is full, delete record");
  }
  return true;
}

void EventQueue::LoadStaging() {
  std::lock_guard<std::mutex> staging(staging_lock_);
  if (!load_pending_) return;
  // At most a whole queue's worth can ever fit; how much does fit is decided
  // under the queue lock, against the queue as it is then.
  std::vector<std::string> lines = ReadStagingFile(staging_path_, kQueueCapacity);
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    // Example: 80 queued records and 50 file lines give room = 20 and skip = 30. The file's last
    // 20 lines go in front of the 80, so the file's records stay older than the queued ones.
    size_t room = records_.size() >= kQueueCapacity ? 0 : kQueueCapacity - records_.size();
    size_t skip = lines.size() > room ? lines.size() - room : 0;
    if (!closed_) {
      records_.insert(records_.begin(), std::make_move_iterator(lines.begin() + static_cast<ptrdiff_t>(skip)),
                      std::make_move_iterator(lines.end()));
    }
  }
  // Emptied, as a regular file of ours only.
  if (int fd = platform::OpenOwnFile(staging_path_, O_WRONLY | O_CREAT | O_TRUNC); fd >= 0) ::close(fd);
  // Cleared even when the file was missing or unreadable, so the load is tried only once per
  // queue.
  load_pending_ = false;
}

std::vector<std::string> EventQueue::TakeFront(size_t max) {
  std::lock_guard<std::mutex> lock(queue_lock_);
  // Example: 45 queued records and max 30 take the first 30 and leave 15.
  size_t n = std::min(max, records_.size());
  std::vector<std::string> batch(std::make_move_iterator(records_.begin()),
                                 std::make_move_iterator(records_.begin() + static_cast<ptrdiff_t>(n)));
  records_.erase(records_.begin(), records_.begin() + static_cast<ptrdiff_t>(n));
  return batch;
}

void EventQueue::PutBack(std::vector<std::string> batch) {
  std::lock_guard<std::mutex> lock(queue_lock_);
  // A full queue drops the whole batch. Example: 85 records queued while a 30-record batch was out
  // give room = 15 and skip = 15, so the batch's newest 15 go in front.
  if (closed_ || records_.size() >= kQueueCapacity) return;
  size_t room = kQueueCapacity - records_.size();
  size_t skip = batch.size() > room ? batch.size() - room : 0;  // the batch's oldest go
  records_.insert(records_.begin(), std::make_move_iterator(batch.begin() + static_cast<ptrdiff_t>(skip)),
                  std::make_move_iterator(batch.end()));
}

bool EventQueue::Flush() {
  // Runs before the flush lock is taken, so staged records are already queued before the first
  // batch is taken from the front.
  LoadStaging();
  // Held through the post, so flushes run one at a time and cookie_ cannot change mid-send.
  std::lock_guard<std::mutex> flush(flush_lock_);
  std::vector<std::string> batch = TakeFront(kBatchSize);
  if (batch.empty()) return true;

  // The array is built by joining the records' raw text, and each record is trusted to be one JSON
  // value.
  std::string text = "[";
  for (size_t i = 0; i < batch.size(); ++i) {
    if (i) text.push_back(',');
    text += batch[i];
  }
  text.push_back(']');
  if (debug_.load(std::memory_order_relaxed)) DebugLine("flush record : ", text);

  bool accepted = false;
  std::string gzip;
  // A compression failure sends nothing, and the batch then goes back to the queue.
  if (GzipCompress(text, &gzip)) {
    std::string body = EncodeBatchBody(gzip);
    HttpAnswer last;
    // `last` holds the answer of the last server tried. With no servers it keeps its default
    // status -1 and an empty body.
    for (const std::string& server : servers_) {
      last = PostBatch(server, body, cookie_);
      if (last.status == 200) {
        accepted = true;
        break;
      }
    }
    if (!accepted) ReportError("EventAnalytics SDK send failed: " + last.body);
  }
  if (!accepted) {
    // PutBack's insert can throw, for example on allocation. The batch is then lost and only the
    // message remains.
    try {
      PutBack(std::move(batch));
    } catch (const std::exception& e) {
      ReportError(std::string("Exception when flush failed: (") + e.what() + ") ");
    }
  }
  return accepted;
}

bool EventQueue::Close(std::chrono::milliseconds flush_wait) {
  LoadStaging();
  // A batch on the wire may still come back to the queue; wait for it
  // within the time one flush can take.
  // (Tried in steps rather than with a timed mutex: thread checkers do not
  // follow timed locks.)
  std::unique_lock<std::mutex> flush(flush_lock_, std::defer_lock);
  auto deadline = std::chrono::steady_clock::now() + flush_wait;
  // Example: a flush_wait of 3000 ms gives about 300 tries 10 ms apart. After the deadline, Close
  // goes on without the lock, and a batch put back later finds closed_ set and is dropped.
  while (!flush.try_lock() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> records;
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    // A second Close writes nothing and answers true.
    if (closed_) return true;
    closed_ = true;
    records.assign(std::make_move_iterator(records_.begin()), std::make_move_iterator(records_.end()));
    records_.clear();
  }
  // The file is written after the queue lock is released.
  return WriteStagingFile(staging_path_, records);
}

void EventQueue::set_cookie(const std::string& cookie) {
  // Taken under the flush lock, so a flush in progress keeps the cookie it started with.
  std::lock_guard<std::mutex> flush(flush_lock_);
  cookie_ = cookie;
}

size_t EventQueue::size() const {
  std::lock_guard<std::mutex> lock(queue_lock_);
  return records_.size();
}

std::vector<std::string> EventQueue::Records() const {
  std::lock_guard<std::mutex> lock(queue_lock_);
  // A copy; the queue is left as it was.
  return std::vector<std::string>(records_.begin(), records_.end());
}

}  // namespace event_analytics
