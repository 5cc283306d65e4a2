// What qiv-fetch says, as pure functions of plain values: sizes, rates and
// times in words, the progress line (fitted to a terminal's width, or the
// plain form for logs and pipes), the summary line, and the failure message
// with the meaning of the result code and its known cause.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "download/download_notes.h"

namespace qiv_fetch {

// "0 B", "1023 B", "1.0 KiB", "21.7 MiB", "1.0 GiB" (binary units, one decimal).
std::string FormatBytes(int64_t bytes);
// FormatBytes + "/s"; whole bytes below 1 KiB/s.
std::string FormatRate(double bytes_per_second);
// Time left: "0:07", "12:03", "1:02:03"; "--:--" when unknown or past 99 hours.
std::string FormatEta(double seconds);
// Time taken: "0.4 s", "9.4 s", "1 min 12 s", "2 h 03 min".
std::string FormatDuration(double seconds);

// What the download is doing, as the progress line shows it.
enum class FetchPhase {
  kExamining,     // asking the server for the file's size, name and ranges
  kTransferring,  // bytes arrive
  kFinishing,     // every byte is in; the connections write their last data
  kVerifying,     // cutting the record off, moving into place, checking digests
  kRetrying,      // an attempt failed; the next one follows after a pause
};

struct ProgressView {
  FetchPhase phase = FetchPhase::kExamining;
  int64_t done = 0;     // bytes of the file that are in
  int64_t total = -1;   // the file's size; -1 unknown
  double rate = 0;      // bytes per second now; 0 unknown
  int connections = 0;  // connections transferring now
  int attempt = 0;      // kRetrying: the attempt that follows (2 ...)
  int attempts = 0;     // kRetrying: attempts in all
  std::string subject;  // kExamining: the URL
};

// One terminal line for `columns` columns, at most columns - 1 characters
// (the cursor never reaches the last column, so the line never wraps). When
// not everything fits, the least useful parts go first: the bar, then the
// connections, the time left, the speed; the phase and the percentage stay.
std::string TerminalLine(const ProgressView& view, int columns);
// One line for a log or a pipe; transfers begin "progress P% DONE/TOTAL bytes".
std::string PlainLine(const ProgressView& view);

// The transfer rate over the last few seconds, from samples of a growing
// byte count. A count that goes back (a new attempt) starts it over.
class RateMeter {
 public:
  explicit RateMeter(uint64_t window_ms = 5000) : window_ms_(window_ms) {}
  void Add(uint64_t now_ms, int64_t bytes);
  // Bytes per second; 0 until the samples span at least 400 ms.
  double Rate() const;

 private:
  uint64_t window_ms_;
  std::deque<std::pair<uint64_t, int64_t>> samples_;
};

struct FetchSummary {
  std::string target;     // the file's path
  int64_t size = 0;       // its size
  int64_t fetched = 0;    // bytes transferred by this run
  int64_t resumed = 0;    // bytes an earlier run had left in the partial file
  double seconds = 0;     // this run's time
  int connections = 0;    // connections that carried data
  bool present = false;   // the file was there and verified: nothing was fetched
};
// "saved T: 48.0 MiB in 9.4 s, 5.1 MiB/s on average, 6 connections, not resumed"
std::string SummaryLine(const FetchSummary& summary);

// The result code in words ("the remote file could not be examined").
std::string ResultMeaning(int code);
// The codes a download can end with, in order (for the help text).
std::vector<int> ResultCodes();

// What the program knows beside the engine's notes when a download fails.
struct FailureContext {
  std::string md5_list;  // the accepted digests as given
  std::string folder;    // the save folder
  int64_t done = -1;     // bytes in the file when last seen; -1 unknown
};
// The failure message, one entry a line without the program name: the code
// and its meaning first, then the cause when one is known.
std::vector<std::string> FailureLines(int code, const DownloadNotes& notes, const FailureContext& context);

}  // namespace qiv_fetch
